// A picture notification's JSON text through the dispatcher and every
// decoder: nothing the device sends may crash them, texts stay terminated and
// counts stay within their arrays.
#include <cstdint>
#include <cstdlib>

#include <json/reader.h>

#include "api/PictureSubscription.h"
#include "memory/Packet.h"

namespace {

// Input that parses as JSON goes to a new subscription that has onEvent as its callback.
// dispatchEvents decodes the message, and onEvent uses the event code to choose the record type it
// casts to and checks. A broken rule calls abort, so the fuzzer sees it as a crash. Text that does
// not parse returns before a subscription exists.
template <std::size_t N>
void terminated(const char (&text)[N])
{
    // Only the last byte counts: "ab", a zero and then "x" in a char[4] aborts despite the earlier
    // terminator.
    if (text[N - 1] != '\0')
        std::abort();
}

void within(std::uint32_t count, std::uint32_t capacity)
{
    // A full array passes: 50 candidates occupy indexes 0 to 49.
    if (count > capacity)
        std::abort();
}

void checkObject(const EventObject& o)
{
    terminated(o.ObjectType);
    terminated(o.Text);
    terminated(o.Category);
}

int onEvent(QVIX_HANDLE, std::uint32_t type, void* record, const unsigned char* buffer, std::uint32_t size,
            QVIX_USER, int, int)
{
    if (!record || !buffer || size == 0)
        std::abort();
    switch (type) {
    case 0x117: {
        const FaceRecognitionEventInfo& r = *static_cast<FaceRecognitionEventInfo*>(record);
        terminated(r.Name);
        within(r.CandidateNum, 50);
        within(r.FaceFeatureNum, 32);
        // CandidateNum has to be checked before this loop, which uses it to index Candidates.
        for (std::uint32_t k = 0; k < r.CandidateNum; ++k) {
            const FaceRecognitionCandidate& c = r.Candidates[k];
            terminated(c.ID);
            terminated(c.Address);
            terminated(c.PersonName);
            within(c.PictureNum, 48);
            // A null pointer is accepted only with length 0, since a reader going by the length
            // would dereference it.
            if ((!c.GroupName && c.GroupNameLen != 0) || (!c.GroupID && c.GroupIDLen != 0))
                std::abort();
        }
        checkObject(r.Object);
        break;
    }
    case 0x1A: {
        const FaceDetectionEventInfo& r = *static_cast<FaceDetectionEventInfo*>(record);
        terminated(r.Name);
        within(r.FeatureNum, 456);
        break;
    }
    case 0x17: {
        const TrafficJunctionEventInfo& r = *static_cast<TrafficJunctionEventInfo*>(record);
        terminated(r.Code);
        terminated(r.Country);
        checkObject(r.Object);
        checkObject(r.Vehicle);
        break;
    }
    case 0x215: {
        const HumanTraitEventInfo& r = *static_cast<HumanTraitEventInfo*>(record);
        terminated(r.Name);
        within(r.FaceAttributes.FeatureNum, 32);
        break;
    }
    case 0x2947:
        terminated(static_cast<NonMotorDetectEventInfo*>(record)->Name);
        break;
    default:
        // An event code without a case aborts, so a newly delivered type needs its own case here.
        std::abort();
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Json::Value message;
    Json::Reader reader;
    const char* text = reinterpret_cast<const char*>(data);
    // The last argument stops the reader from collecting JSON comments.
    if (!data || !reader.parse(text, text + size, message, false))
        return 0;
    // Without a session the subscribe fails, but the callback is stored.
    CPictureSubscription* s = new CPictureSubscription(nullptr);
    s->attachFileProc(0, 0, &onEvent, 0);
    // These bytes are the same for every input; only the JSON varies.
    static std::uint8_t pictures[4] = {1, 2, 3, 4};
    Orvane::Memory::CPacket attachment(pictures, sizeof(pictures));
    CPictureSubscription::dispatchEvents(s, message, attachment);
    CPictureSubscription::stop(s);
    return 0;
}

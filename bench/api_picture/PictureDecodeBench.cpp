// Picture notifications: one event decoded into its record, per event code,
// from an already parsed message (the per-event cost on the network thread),
// and the whole dispatch of a three-event notification with its callbacks.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include <json/reader.h>

#include "api/PictureDecoders.h"
#include "api/PictureSubscription.h"
#include "memory/Packet.h"

namespace {

Json::Value parse(const std::string& text)
{
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
}

// A fragment, not a whole object: it ends in a comma, so whatever is appended must begin with
// another member, as "Events" does in both places that use it.
const char* const kInfo = R"("Channel":1,"Time":"2021-03-04 05:06:07","PictureType":2,"Resolution":[1920,1080],)";

// Wraps one event in the notification envelope by joining text. Both arguments go in unescaped, so
// data must be a complete JSON value; the tail closes the event, the array, info, params and the
// root, in that order.
std::string one(const std::string& code, const std::string& data)
{
    return std::string(R"({"params":{"info":{)") + kInfo + R"("Events":[{"Code":")" + code + R"(","Data":)"
           + data + "}]}}}";
}

// One complete rider object without a trailing comma; the caller puts the comma between two of
// them.
std::string rider()
{
    return R"({"FeatureValid":true,"Sex":"Male","Age":30,"Helmet":1,"Emotion":"Happy","UpperBodyColor":"Red",
        "FaceAttributes":{"Sex":"Male","Age":31,"BoundingBox":[1,2,3,4]},"FaceImage":{"Offset":1,"Length":2},
        "HumanImage":{"Offset":3,"Length":4},"HumanRect":{"BoundingBox":[1,2,3,4]}})";
}

// The static is parsed on the first call, which happens while the arguments of decode are
// evaluated, so parsing stays out of the timed loop. The image offsets and lengths are only
// numbers here, as the decoder is handed no picture bytes.
const Json::Value& trafficJunction()
{
    static const Json::Value v = parse(one("TrafficJunction",
        R"({"CommInfo":{"Country":"X","Seat":[{"Type":"Main","Status":["Calling"],"SafeBelt":"WithSafeBelt"},
            {"Type":"Slave","SunShade":"WithSunShade"}],"Attachment":[{},{}]},
            "Vehicle":{"ObjectID":4,"ObjectType":"Vehicle","Category":"Saloon","MainColor":[1,2,3],"CarLogoIndex":5,
            "BoundingBox":[1,2,3,4],"Image":{"Offset":0,"Length":100}},
            "Object":{"ObjectID":5,"Text":"AB123","MainColor":[4,5,6],"BoundingBox":[1,2,3,4],"Image":{"Offset":100,"Length":50}},
            "NonMotor":{"Category":"Bicycle","NumOfCycling":2,"RiderList":[)" + rider() + "," + rider() + "]}}"));
    return v;
}

const Json::Value& faceRecognition()
{
    // A lambda called on the spot builds the text in a loop and still leaves the static const and
    // parsed once.
    static const Json::Value v = [] {
        std::string candidates;
        // The comma goes before every candidate but the first: i = 0 adds none, i = 1 to 4 add one
        // each, giving five candidates with two images apiece.
        for (int i = 0; i < 5; ++i)
            candidates += std::string(i ? "," : "") + R"({"Similarity":90,"Person":{"Name":"n","ID":"123","Sex":"Man",
                "Birthday":"1980-01-02","GroupID":"1","GroupName":"staff","Type":"Staff",
                "Image":[{"Offset":0,"Length":10},{"Offset":10,"Length":10}]}})";
        return parse(one("FaceRecognition", R"({"Name":"f","Candidates":[)" + candidates
                         + R"(],"Object":{"ObjectID":1,"Image":{"Offset":0,"Length":5}},
                           "Face":{"Sex":"Woman","Age":30,"Feature":["Smile","WearGlasses"]}})"));
    }();
    return v;
}

const Json::Value& humanTrait()
{
    static const Json::Value v = parse(one("HumanTrait",
        R"({"Class":"FaceAnalysis","DetectObject":1,"HumanImage":{"Offset":0,"Length":10},
            "HumanAttributes":{"CoatColor":"Blue","TrousersColor":"Deepskyblue","Sex":"Male"},
            "FaceAttributes":{"Sex":"Man","Feature":["Smile","Happy","SunGlasses"]}})"));
    return v;
}

// Times fill on a new record per iteration, so allocation, construction and destruction are part
// of the figure. A null release means the record needs no extra step before it is deleted.
template <class Record>
void decode(benchmark::State& state, const Json::Value& message,
            void (*fill)(Record&, const Json::Value&, unsigned), void (*release)(Record&))
{
    for (auto _ : state) {
        std::unique_ptr<Record> r(new Record());
        fill(*r, message, 0);
        // Makes the record's address escape, so the compiler can't drop the stores made into it.
        benchmark::DoNotOptimize(r.get());
        // Must run while the unique_ptr still owns the record; its cost is timed too.
        if (release)
            release(*r);
    }
}

void BM_TrafficJunction(benchmark::State& s)
{
    // Record is named explicitly because it can't be deduced from a nullptr release.
    decode<TrafficJunctionEventInfo>(s, trafficJunction(), &PictureDecode::fillTrafficJunction, nullptr);
}
void BM_FaceRecognition(benchmark::State& s)
{
    decode<FaceRecognitionEventInfo>(s, faceRecognition(), &PictureDecode::fillFaceRecognition,
                                     &PictureDecode::freeFaceRecognition);
}
void BM_HumanTrait(benchmark::State& s)
{
    decode<HumanTraitEventInfo>(s, humanTrait(), &PictureDecode::fillHumanTrait, nullptr);
}

// The user value carries the address of the caller's long, which must outlive the subscription's
// use of this callback.
int count(QVIX_HANDLE, std::uint32_t, void*, const unsigned char*, std::uint32_t, QVIX_USER user, int, int)
{
    ++*reinterpret_cast<long*>(user);
    return 0;
}

// The dispatcher with a subscription that has no session (its subscribe
// fails, the callback stays stored).
void BM_DispatchThreeEvents(benchmark::State& state)
{
    // Three events in one message: two with data, and between them one with the code "Unknown" and
    // no Data.
    const Json::Value message = parse(std::string(R"({"params":{"info":{)") + kInfo + R"("Events":[
        {"Code":"FaceDetection","Data":{"Name":"a","Sex":"Man","Feature":["Smile"]}},{"Code":"Unknown"},
        {"Code":"NonMotorDetect","Data":{"NumOfCycling":1,"Sex":"Male","NonMotorColor":"Red"}}]}}})");
    long calls = 0;
    CPictureSubscription* s = new CPictureSubscription(nullptr);
    s->attachFileProc(0, 0, &count, reinterpret_cast<QVIX_USER>(&calls));
    // None of the three events gives an image offset or length, so the buffer's contents are left
    // as zeros.
    static unsigned char pictures[1024];
    Orvane::Memory::CPacket attachment(pictures, sizeof(pictures));
    for (auto _ : state)
        CPictureSubscription::dispatchEvents(s, message, attachment);
    // Stopped after the loop, so teardown isn't timed, and while calls is still in scope for the
    // stored callback.
    CPictureSubscription::stop(s);
    // Average callbacks per message: 2000 calls over 1000 iterations would show 2.
    state.counters["callbacks/iter"] = static_cast<double>(calls) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_TrafficJunction);
BENCHMARK(BM_FaceRecognition);
BENCHMARK(BM_HumanTrait);
BENCHMARK(BM_DispatchThreeEvents);

} // namespace

// Defines main, so it has to stand outside the unnamed namespace and appear only once in a
// program.
BENCHMARK_MAIN();

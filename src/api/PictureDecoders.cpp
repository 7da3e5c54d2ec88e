/*
 * Turns one event of a parsed JSON picture notification into a fixed-layout record. A fill
 * function finds the event's "Data" object by index, then copies its members through small typed
 * readers, which differ in how strict they are about the JSON type: some want a real JSON integer,
 * others take whatever is not null. Names become numbers through the word lists here or the shared
 * name tables. Channel and time come from the part of the message common to its events, so they
 * repeat in each record. Face recognition alone allocates memory, so its fill must be paired with
 * freeFaceRecognition once the record is done with.
 */
#include "api/PictureDecoders.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "api/PictureNameTable.h"
#include "json/JsonAccess.h"

namespace JsonUtil = Orvane::JsonUtil;

namespace PictureDecode {

// Looks at the stored type tag instead of asking whether the value converts, because jsoncpp's own
// integer tests also accept a real with no fraction. The readers below use this as their gate, so
// 2.0 or true leaves a field untouched.
bool isInteger(const Json::Value& v)
{
    if (v.type() == Json::intValue) {
        const Json::LargestInt n = v.asLargestInt();
        return n >= INT32_MIN && n <= INT32_MAX;
    }
    // An unsigned value is compared in its own unsigned type; 3000000000 is therefore refused and
    // not turned into a negative number.
    if (v.type() == Json::uintValue)
        return v.asLargestUInt() <= static_cast<Json::LargestUInt>(INT32_MAX);
    return false;
}

// Works on a pointer and a length, so the text needs no final zero. Outputs past the returned
// count are never written, which is why callers set their arrays to zero first. For
// "2024-05-17T10:20:30" and the six-number time pattern it stores 2024, 5 and 17; the blank in the
// pattern matches nothing, the next number fails on "T", and the result is 3.
int scanNumbers(const char* text, std::size_t length, const char* pattern, int* out, int count)
{
    std::size_t at = 0;
    int stored = 0;
    // isspace and isdigit are undefined for negative char values, hence the casts to unsigned char
    // here and below.
    auto blank = [&]() {
        while (at < length && std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
    };
    for (const char* p = pattern; *p && stored < count; ++p) {
        // The extra step over "d" and the loop's own step together pass the two characters of
        // "%d".
        if (p[0] == '%' && p[1] == 'd') {
            ++p;
            blank();
            bool negative = false;
            // A sign belongs to the number only if the pattern has not already used it up. In
            // "2024-05" the literal "-" takes the dash and the month is 5; in "2024--5" the second
            // dash is left for the number, which becomes -5.
            if (at < length && (text[at] == '-' || text[at] == '+'))
                negative = text[at++] == '-';
            // Leaves the pattern loop, so a sign without a digit after it stores nothing and ends
            // the scan.
            if (at >= length || !std::isdigit(static_cast<unsigned char>(text[at])))
                break;
            // Unsigned arithmetic keeps a long run of digits well defined where a signed type
            // would overflow. 4294967297 ends up as 1, its low 32 bits.
            std::uint64_t value = 0;
            while (at < length && std::isdigit(static_cast<unsigned char>(text[at]))) {
                value = value * 10 + static_cast<unsigned>(text[at] - '0');  // wraps: low bits kept
                ++at;
            }
            // Negation modulo 2^64 leaves the right low 32 bits: for 5 they are 0xFFFFFFFB, which
            // the cast to int reads as -5.
            if (negative)
                value = 0 - value;
            out[stored++] = static_cast<int>(static_cast<std::uint32_t>(value));
        } else if (std::isspace(static_cast<unsigned char>(*p))) {
            blank();
        } else {
            // A literal must match exactly at the current position; blanks before it are skipped
            // only if the pattern has a blank there.
            if (at >= length || text[at] != *p)
                break;
            ++at;
        }
    }
    return stored;
}

namespace {

using JsonUtil::element;
using JsonUtil::member;

// The event readers need no test at each level: a missing "params" or "info" is passed on to the
// next accessor, and the final value simply reads as absent.
const Json::Value& info(const Json::Value& message)
{
    return member(member(message, "params"), "info");
}

const Json::Value& event(const Json::Value& message, unsigned index)
{
    return element(member(info(message), "Events"), index);
}

// A member sent as an explicit JSON null counts as absent, the same as one that was not sent.
bool present(const Json::Value& v)
{
    return !v.isNull();
}

// Converts without looking at the type. Readers that must ignore other types test with isInteger
// first.
std::int32_t asInt(const Json::Value& v)
{
    return JsonUtil::toInt32(v);
}

std::uint32_t asUnsigned(const Json::Value& v)
{
    return JsonUtil::toUInt32(v);
}

// The field takes the member's value only when it is a JSON integer.
template <class T>
void readInt(T& field, const Json::Value& v)
{
    // The range test covers 32 bits, not the width of the field. For an 8-bit unsigned field, 300
    // passes the test and is stored as 44, so choose T with the expected values in mind.
    if (isInteger(v))
        field = static_cast<T>(asInt(v));
}

// Shares the signed range test with readInt, so an unsigned value above 2147483647 is ignored even
// if the field could hold it.
template <class T>
void readUnsigned(T& field, const Json::Value& v)
{
    if (isInteger(v))
        field = static_cast<T>(asUnsigned(v));
}

// "present, unsigned": any non-null member, converted without a type test.
template <class T>
void readPresentUnsigned(T& field, const Json::Value& v)
{
    if (present(v))
        field = static_cast<T>(asUnsigned(v));
}

bool textOf(const Json::Value& v, const char** text, std::size_t* length)
{
    return JsonUtil::textOf(v, text, length);
}

// Compares lengths before bytes, because the text is known by its length and must match the whole
// word: "Manual" is not "Man". Case matters too.
bool textIs(const Json::Value& v, const char* word)
{
    const char* text = nullptr;
    std::size_t length = 0;
    return textOf(v, &text, &length) && std::strlen(word) == length
           && std::memcmp(text, word, length) == 0;
}

// Copies at most N - 1 bytes, so the zero-filled field keeps a final zero.
template <std::size_t N>
void copyText(char (&field)[N], const Json::Value& v)
{
    // A field of 32 bytes takes at most 31 bytes of text, and a longer text is cut by bytes, which
    // can split a multi-byte character. No zero is written here: a field that already held a
    // longer text would keep its tail, so the record has to be cleared before it is reused.
    const char* text = nullptr;
    std::size_t length = 0;
    if (!textOf(v, &text, &length))
        return;
    std::memcpy(field, text, length < N ? length : N - 1);
}

// A whole zero-terminated copy, for texts the record keeps by pointer.
char* duplicateText(const Json::Value& v, std::uint8_t& lengthField)
{
    // The caller owns the result and must release it with std::free. If the value is not text or
    // the allocation fails, the result is null and the length field is not written.
    const char* text = nullptr;
    std::size_t length = 0;
    if (!textOf(v, &text, &length))
        return nullptr;
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy)
        return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    // The stored length includes the final zero, so "abc" gives 4.
    lengthField = static_cast<std::uint8_t>(length + 1);
    return copy;
}

// Text to number by a fixed word list; a member that is not text gives 0.
struct Word
{
    const char* word;
    int value;
};

// Takes the first exact match. A word missing from the list gives the same 0 as a member that is
// not text, so 0 has to stay unused as a value in the lists. Unlike readInt, the caller assigns
// this result directly, so an old field value is overwritten.
template <std::size_t N>
int wordValue(const Json::Value& v, const Word (&words)[N])
{
    for (std::size_t i = 0; i < N; ++i) {
        if (textIs(v, words[i].word))
            return words[i].value;
    }
    return 0;
}

// Different events spell the sexes differently, hence three lists that agree on 1 and 2. A word
// from another list gives 0, so the list must match the event being decoded.
constexpr Word kManWoman[] = {{"Man", 1}, {"Woman", 2}};
constexpr Word kMaleFemale[] = {{"Male", 1}, {"Female", 2}};
constexpr Word kAnySex[] = {{"Man", 1}, {"Male", 1}, {"Woman", 2}, {"Female", 2}};
constexpr Word kPersonTypes[] = {{"Normal", 1}, {"Suspicion", 2}, {"Thief", 3},
                                 {"VIP", 4},    {"FateCheck", 5}, {"Staff", 6}};
constexpr Word kCertificates[] = {{"IC", 1}, {"Passport", 2}};
// The order of the entries is not the order of the values: "Wear" is 2 and "Unwear" is 1.
constexpr Word kMask[] = {{"Wear", 2}, {"Unwear", 1}};
constexpr Word kSeatTypes[] = {{"Main", 1}, {"Slave", 2}};
constexpr Word kSafeBelt[] = {{"WithSafeBelt", 1}, {"WithoutSafeBelt", 2}};
constexpr Word kSunShade[] = {{"WithSunShade", 1}, {"WithoutSunShade", 2}};

// "Offset" and "Length" of a picture object, read without a type test.
void readSpan(PictureSpan& span, const Json::Value& picture)
{
    span.Length = asUnsigned(member(picture, "Length"));
    span.Offset = asUnsigned(member(picture, "Offset"));
}

// Both taken only when both are JSON integers.
template <class Span>
void readIntegerSpan(Span& span, const Json::Value& picture)
{
    // Offset and length describe one range and are useless apart, so a valid offset next to a
    // missing length leaves the whole span unchanged.
    const Json::Value& offset = member(picture, "Offset");
    const Json::Value& length = member(picture, "Length");
    if (!isInteger(offset) || !isInteger(length))
        return;
    span.Offset = asUnsigned(offset);
    span.Length = asUnsigned(length);
}

void readSceneImage(SceneImageInfo& image, const Json::Value& picture)
{
    image.Offset = asUnsigned(member(picture, "Offset"));
    image.Length = asUnsigned(member(picture, "Length"));
    image.Width = asUnsigned(member(picture, "Width"));
    image.Height = asUnsigned(member(picture, "Height"));
}

// Elements 0 to 3; a missing element (or no array at all) reads as 0.
void readBox(EventBoundingBox& box, const Json::Value& array)
{
    for (unsigned i = 0; i < 4; ++i)
        box.Box[i] = asInt(element(array, i));
}

// Leaves the box alone unless the value is an array, whereas readBox by itself would overwrite it
// with zeros.
void readArrayBox(EventBoundingBox& box, const Json::Value& v)
{
    if (v.isArray())
        readBox(box, v);
}

// Reads from the shared part of the message, so events of one notification get the same
// resolution. Both values are cut to 16 bits.
void readResolution(std::uint16_t (&resolution)[2], const Json::Value& message)
{
    const Json::Value& v = member(info(message), "Resolution");
    if (!v.isArray())
        return;
    resolution[0] = static_cast<std::uint16_t>(asInt(element(v, 0)));
    resolution[1] = static_cast<std::uint16_t>(asInt(element(v, 1)));
}

void readChannel(std::int32_t& channel, const Json::Value& message)
{
    readInt(channel, member(info(message), "Channel"));
}

// Three colour bytes, element 0 lowest; the top byte stays 0.
void readPackedColor(std::uint32_t& color, const Json::Value& v)
{
    if (!v.isArray())
        return;
    // Cleared first because the loop only sets bits. [255, 128, 0] becomes 0x000080FF: 255 in the
    // lowest byte, 128 in the next. The mask keeps an element outside 0 to 255 from spilling into
    // its neighbours.
    color = 0;
    for (unsigned i = 0; i < 3; ++i)
        color |= (static_cast<std::uint32_t>(asInt(element(v, i))) & 0xFFu) << (8 * i);
}

// Each element's FaceFeature number (0 for anything else); returns how many
// were stored.
template <class T, std::size_t N>
std::uint32_t readFeatures(T (&features)[N], const Json::Value& v)
{
    if (!v.isArray())
        return 0;
    // An unknown name still takes a slot, so slot i always belongs to element i of the array.
    // Elements beyond N are dropped, and the result can never exceed the capacity.
    std::uint32_t stored = 0;
    for (unsigned i = 0; i < v.size() && stored < N; ++i)
        features[stored++] = static_cast<T>(FaceFeatureTable.lookup(element(v, i)));
    return stored;
}

// Serves as a quick test for a date before scanning. The search is bounded by the length, since
// the text may lack a final zero. The text and its length are handed back for the scan.
bool containsDash(const Json::Value& v, const char** text, std::size_t* length)
{
    return textOf(v, text, length) && std::memchr(*text, '-', *length) != nullptr;
}

// ---- FaceRecognition -------------------------------------------------------

void fillCandidate(FaceRecognitionCandidate& c, const Json::Value& candidate)
{
    // Most members lie under "Person", but the similarity belongs to the match and is read from
    // the candidate itself.
    const Json::Value& person = member(candidate, "Person");
    copyText(c.Address, member(person, "Address"));
    const char* text = nullptr;
    std::size_t length = 0;
    if (containsDash(member(person, "Birthday"), &text, &length)) {
        // The zeros stand in for parts the text does not supply: "1990-05" gives year 1990, month
        // 5 and day 0.
        int date[3] = {0, 0, 0};
        scanNumbers(text, length, "%d-%d-%d", date, 3);
        c.BirthdayYear = static_cast<std::uint16_t>(date[0]);
        c.BirthdayMonth = static_cast<std::uint8_t>(date[1]);
        c.BirthdayDay = static_cast<std::uint8_t>(date[2]);
    }
    c.CertificateType = static_cast<std::uint8_t>(wordValue(member(person, "CertificateType"), kCertificates));
    copyText(c.City, member(person, "City"));
    copyText(c.Province, member(person, "Province"));
    copyText(c.Country, member(person, "Country"));
    copyText(c.ID, member(person, "ID"));
    // Both group texts are heap copies. The record owns them until freeFaceRecognition, so filling
    // the same record again without freeing it first would lose them.
    c.GroupName = duplicateText(member(person, "GroupName"), c.GroupNameLen);
    c.GroupID = duplicateText(member(person, "GroupID"), c.GroupIDLen);
    copyText(c.PersonName, member(person, "Name"));
    c.Sex = static_cast<std::uint8_t>(wordValue(member(person, "Sex"), kAnySex));
    c.Type = static_cast<std::uint8_t>(wordValue(member(person, "Type"), kPersonTypes));
    readInt(c.Important, member(person, "Important"));
    readInt(c.Similarity, member(candidate, "Similarity"));
    const Json::Value& images = member(person, "Image");
    if (images.isArray()) {
        const unsigned capacity = sizeof(c.Pictures) / sizeof(c.Pictures[0]);
        // Clamped before it is stored, so PictureNum counts the entries filled in and not the
        // number the device sent.
        unsigned count = images.size() < capacity ? images.size() : capacity;
        c.PictureNum = static_cast<std::uint16_t>(count);
        for (unsigned j = 0; j < count; ++j)
            readSpan(c.Pictures[j].Picture, element(images, j));
    }
}

} // namespace

// Without a dash in the text the record's time is not touched. With one, all six fields are
// written, and those the scan did not reach become 0, as in a date sent without a time of day.
void readTime(EventTime& time, const Json::Value& message)
{
    const char* text = nullptr;
    std::size_t length = 0;
    if (!containsDash(member(info(message), "Time"), &text, &length))
        return;
    int fields[6] = {0, 0, 0, 0, 0, 0};
    scanNumbers(text, length, "%d-%d-%d %d:%d:%d", fields, 6);
    time.Year = fields[0];
    time.Month = fields[1];
    time.Day = fields[2];
    time.Hour = fields[3];
    time.Minute = fields[4];
    time.Second = fields[5];
}

void fillFaceRecognition(FaceRecognitionEventInfo& r, const Json::Value& message, unsigned index)
{
    const Json::Value& data = member(event(message, index), "Data");
    readChannel(r.Channel, message);
    copyText(r.Name, member(data, "Name"));

    const Json::Value& candidates = member(data, "Candidates");
    if (candidates.isArray()) {
        const unsigned capacity = sizeof(r.Candidates) / sizeof(r.Candidates[0]);
        unsigned k = 0;
        for (; k < candidates.size() && k < capacity; ++k)
            fillCandidate(r.Candidates[k], element(candidates, k));
        // Set to the number of candidates actually filled. freeFaceRecognition walks by this
        // count, so it must cover each entry that may own group texts.
        r.CandidateNum = k;
    }

    const Json::Value& object = member(data, "Object");
    if (present(object)) {
        readUnsigned(r.Object.ObjectID, member(object, "ObjectID"));
        const Json::Value& image = member(object, "Image");
        if (present(image))
            readSpan(r.Object.Image, image);
    }

    // Not tested for presence: with no "Face", the integer readers skip their fields, and the sex
    // and the feature count come out as 0.
    const Json::Value& face = member(data, "Face");
    r.FaceFeatureNum = readFeatures(r.FaceFeatures, member(face, "Feature"));
    readUnsigned(r.FaceAge, member(face, "Age"));
    r.FaceSex = static_cast<std::uint32_t>(wordValue(member(face, "Sex"), kManWoman));
    readUnsigned(r.FaceRace, member(face, "Race"));
    readUnsigned(r.FaceEye, member(face, "Eye"));
    readUnsigned(r.FaceMouth, member(face, "Mouth"));
    readUnsigned(r.FaceMask, member(face, "Mask"));
    readUnsigned(r.FaceBeard, member(face, "Beard"));
    // The default goes in before the read, so a missing or non-integer "Nation" leaves 2 here, not
    // 0.
    r.FaceNation = 2;
    readInt(r.FaceNation, member(face, "Nation"));

    readTime(r.Time, message);
}

// Must run before the record is cleared or discarded, because it finds the texts through
// CandidateNum and the pointers in the record.
void freeFaceRecognition(FaceRecognitionEventInfo& r)
{
    const unsigned capacity = sizeof(r.Candidates) / sizeof(r.Candidates[0]);
    // The capacity bounds the loop as well, in case the count was changed after filling. Setting
    // the pointers to null makes a second call free nothing, as std::free ignores null.
    for (unsigned k = 0; k < r.CandidateNum && k < capacity; ++k) {
        std::free(r.Candidates[k].GroupID);
        std::free(r.Candidates[k].GroupName);
        r.Candidates[k].GroupID = nullptr;
        r.Candidates[k].GroupName = nullptr;
    }
}

// ---- FaceDetection ---------------------------------------------------------

void fillFaceDetection(FaceDetectionEventInfo& r, const Json::Value& message, unsigned index)
{
    const Json::Value& data = member(event(message, index), "Data");
    // Set ahead of the picture type test, so records without face attributes carry this default
    // too.
    r.Nation = 2;
    // The type comes from the shared part of the message and decides below which members are read,
    // so it has to be taken first. A 0 or an absent member keeps the value the record came with.
    const Json::Value& pictureType = member(info(message), "PictureType");
    if (present(pictureType) && asInt(pictureType) != 0)
        r.PictureType = static_cast<std::uint8_t>(asInt(pictureType));
    readChannel(r.Channel, message);
    copyText(r.Name, member(data, "Name"));
    const Json::Value& object = member(data, "Object");
    if (present(object))
        readUnsigned(r.Object.ObjectID, member(object, "ObjectID"));

    // Only this picture type has its face attributes decoded. For others they stay as they were in
    // the record, even if the device sent them.
    if (r.PictureType == 2) {
        r.Object.RelativeID = asUnsigned(member(object, "RelativeID"));
        r.FeatureNum = readFeatures(r.Features, member(data, "Feature"));
        readUnsigned(r.Age, member(data, "Age"));
        r.Sex = static_cast<std::uint32_t>(wordValue(member(data, "Sex"), kManWoman));
        readUnsigned(r.Race, member(data, "Race"));
        readUnsigned(r.Eye, member(data, "Eye"));
        readUnsigned(r.Mouth, member(data, "Mouth"));
        readUnsigned(r.Mask, member(data, "Mask"));
        readUnsigned(r.Beard, member(data, "Beard"));
        readInt(r.Nation, member(data, "Nation"));
    }

    readTime(r.Time, message);
}

// ---- NonMotorDetect --------------------------------------------------------

void fillNonMotorDetect(NonMotorDetectEventInfo& r, const Json::Value& message, unsigned index)
{
    const Json::Value& data = member(event(message, index), "Data");
    readTime(r.Time, message);
    readChannel(r.Channel, message);
    copyText(r.Name, member(data, "Name"));
    readInt(r.EventID, member(data, "EventID"));
    // Has to be read before the rider test further down, which relies on it.
    readInt(r.NumOfCycling, member(data, "NumOfCycling"));
    readInt(r.Helmet, member(data, "Helmet"));
    r.NonMotorColor = ColorTable.lookup(member(data, "NonMotorColor"));
    r.Category = NonMotorCategory.lookup(member(data, "Category"));

    // The rider's attributes mean something only with exactly one rider.
    if (r.NumOfCycling == 1) {
        r.Sex = wordValue(member(data, "Sex"), kMaleFemale);
        readInt(r.Age, member(data, "Age"));
        readInt(r.Call, member(data, "Call"));
        readInt(r.Hat, member(data, "Hat"));
        readInt(r.Bag, member(data, "Bag"));
        readInt(r.CarrierBag, member(data, "CarrierBag"));
        readInt(r.Umbrella, member(data, "Umbrella"));
        readInt(r.Glasses, member(data, "Glasses"));
        r.Emotion = NonMotorEmotion.lookup(member(data, "Emotion"));
        r.Mask = wordValue(member(data, "Mask"), kMask);
        readInt(r.UpClothes, member(data, "UpClothes"));
        readInt(r.DownClothes, member(data, "DownClothes"));
        r.UpperBodyColor = ColorTable.lookup(member(data, "UpperBodyColor"));
        r.LowerBodyColor = ColorTable.lookup(member(data, "LowerBodyColor"));
    }

    readArrayBox(r.BoundingBox, member(data, "BoundingBox"));
    readIntegerSpan(r.Image, member(data, "Image"));
    readResolution(r.Resolution, message);
}

// ---- TrafficJunction -------------------------------------------------------

namespace {

// The whole size of the array, with no capacity limit, because only the number is kept and not the
// elements.
std::int32_t arrayCount(const Json::Value& v)
{
    return v.isArray() ? static_cast<std::int32_t>(v.size()) : 0;
}

void fillSeat(SeatInfo& seat, const Json::Value& v)
{
    // Marks the slot as filled from the message, which tells a seat with no known details from a
    // slot that was never used.
    seat.Enable = 1;
    seat.Type = wordValue(member(v, "Type"), kSeatTypes);
    const Json::Value& status = member(v, "Status");
    if (status.isArray()) {
        // One seat can have both states at once, so the whole list is walked and each word sets
        // its own flag. Unknown words are passed over.
        for (unsigned i = 0; i < status.size(); ++i) {
            const Json::Value& word = element(status, i);
            if (textIs(word, "Calling"))
                seat.Calling = 1;
            else if (textIs(word, "Smoking"))
                seat.Smoking = 1;
        }
    }
    seat.SunShade = wordValue(member(v, "SunShade"), kSunShade);
    seat.SafeBelt = wordValue(member(v, "SafeBelt"), kSafeBelt);
}

// Close to fillObject, but a vehicle adds the logo, brand and category members, while an object
// has a text instead.
void fillVehicle(EventObject& o, const Json::Value& v)
{
    const Json::Value& image = member(v, "Image");
    if (present(image))
        readSpan(o.Image, image);
    readInt(o.ObjectID, member(v, "ObjectID"));
    readInt(o.CarLogoIndex, member(v, "CarLogoIndex"));
    readInt(o.BrandYear, member(v, "BrandYear"));
    readInt(o.SubBrand, member(v, "SubBrand"));
    copyText(o.ObjectType, member(v, "ObjectType"));
    copyText(o.Category, member(v, "Category"));
    readArrayBox(o.BoundingBox, member(v, "BoundingBox"));
    readPackedColor(o.MainColor, member(v, "MainColor"));
}

void fillObject(EventObject& o, const Json::Value& v)
{
    const Json::Value& image = member(v, "Image");
    if (present(image))
        readSpan(o.Image, image);
    readInt(o.ObjectID, member(v, "ObjectID"));
    copyText(o.Text, member(v, "Text"));
    readPackedColor(o.MainColor, member(v, "MainColor"));
    readArrayBox(o.BoundingBox, member(v, "BoundingBox"));
    copyText(o.ObjectType, member(v, "ObjectType"));
}

void fillRider(RiderInfo& r, const Json::Value& v)
{
    const Json::Value& valid = member(v, "FeatureValid");
    // Only a JSON true opens this block; the number 1 does not. Otherwise these attributes stay
    // zero with FeatureValid at 0, so a reader of the record must check that flag before trusting
    // a zero.
    if (valid.isBool() && JsonUtil::isTrue(valid)) {
        r.FeatureValid = 1;
        r.Sex = wordValue(member(v, "Sex"), kMaleFemale);
        readPresentUnsigned(r.Age, member(v, "Age"));
        readPresentUnsigned(r.Helmet, member(v, "Helmet"));
        readPresentUnsigned(r.Call, member(v, "Call"));
        readPresentUnsigned(r.Hat, member(v, "Hat"));
        readPresentUnsigned(r.Bag, member(v, "Bag"));
        readPresentUnsigned(r.CarrierBag, member(v, "CarrierBag"));
        readPresentUnsigned(r.Umbrella, member(v, "Umbrella"));
        readPresentUnsigned(r.Glasses, member(v, "Glasses"));
        readPresentUnsigned(r.Mask, member(v, "Mask"));
        r.Emotion = NonMotorEmotion.lookup(member(v, "Emotion"));
        readPresentUnsigned(r.UpClothes, member(v, "UpClothes"));
        r.UpperBodyColor = ColorTable.lookup(member(v, "UpperBodyColor"));
        readPresentUnsigned(r.DownClothes, member(v, "DownClothes"));
        r.LowerBodyColor = ColorTable.lookup(member(v, "LowerBodyColor"));
    }

    // Without face attributes the rider's pictures are not read either.
    const Json::Value& face = member(v, "FaceAttributes");
    // Ends the whole function, not just the face part, so code added below this point does not run
    // for riders without face attributes.
    if (!present(face))
        return;
    r.HasFaceAttributes = 1;
    r.FaceSex = wordValue(member(face, "Sex"), kMaleFemale);
    readPresentUnsigned(r.FaceAge, member(face, "Age"));
    readPresentUnsigned(r.Complexion, member(face, "Complexion"));
    readPresentUnsigned(r.Eye, member(face, "Eye"));
    readPresentUnsigned(r.Mouth, member(face, "Mouth"));
    readPresentUnsigned(r.FaceMask, member(face, "Mask"));
    readPresentUnsigned(r.Beard, member(face, "Beard"));
    readPresentUnsigned(r.Attractive, member(face, "Attractive"));
    readPresentUnsigned(r.Nation, member(face, "Nation"));
    r.FaceEmotion = NonMotorEmotion.lookup(member(face, "Emotion"));
    readPresentUnsigned(r.Glass, member(face, "Glass"));
    const Json::Value& faceBox = member(face, "BoundingBox");
    if (present(faceBox))
        readBox(r.FaceBoundingBox, faceBox);

    // The two Has flags let a reader tell a picture that was not sent from one whose offset and
    // length are both 0.
    const Json::Value& human = member(v, "HumanImage");
    if (present(human)) {
        r.HasHumanImage = 1;
        readSpan(r.HumanImage, human);
    }
    const Json::Value& faceImage = member(v, "FaceImage");
    if (present(faceImage)) {
        r.HasFaceImage = 1;
        readSpan(r.FaceImage, faceImage);
    }
    const Json::Value& rect = member(v, "HumanRect");
    if (present(rect))
        readBox(r.HumanRect, member(rect, "BoundingBox"));
}

void fillNonMotor(NonMotorInfo& n, const Json::Value& v)
{
    readUnsigned(n.ObjectID, member(v, "ObjectID"));
    n.Category = NonMotorCategory.lookup(member(v, "Category"));
    readArrayBox(n.BoundingBox, member(v, "BoundingBox"));
    readArrayBox(n.OriginalBoundingBox, member(v, "OriginalBoundingBox"));
    const Json::Value& mainColor = member(v, "MainColor");
    // Kept here as four separate numbers, unlike the packed colour of vehicles and objects. A
    // shorter array fills the rest with 0.
    if (mainColor.isArray()) {
        for (unsigned i = 0; i < 4; ++i)
            n.MainColor[i] = asInt(element(mainColor, i));
    }
    n.Color = ColorTable.lookup(member(v, "Color"));
    const Json::Value& image = member(v, "Image");
    if (present(image)) {
        n.HasImage = 1;
        readSpan(n.Image, image);
    }
    const Json::Value& scene = member(v, "SceneImage");
    if (present(scene))
        readSceneImage(n.SceneImage, scene);
    const Json::Value& faceScene = member(v, "FaceSceneImage");
    if (present(faceScene))
        readSceneImage(n.FaceSceneImage, faceScene);
    readPresentUnsigned(n.NumOfFace, member(v, "NumOfFace"));
    // Must come before the rider loop, which takes its length from this field.
    readUnsigned(n.NumOfCycling, member(v, "NumOfCycling"));

    // The device's rider count decides; entries past the end of a shorter
    // list stay zero.
    const Json::Value& riders = member(v, "RiderList");
    if (!riders.isArray() || n.NumOfCycling == 0)
        return;
    // The loop stops at the capacity however large the device's count is, while NumOfCycling keeps
    // the full count. Anyone walking RiderList later needs the same two limits.
    const std::uint32_t capacity = sizeof(n.RiderList) / sizeof(n.RiderList[0]);
    for (std::uint32_t k = 0; k < n.NumOfCycling && k < capacity; ++k)
        fillRider(n.RiderList[k], element(riders, k));
}

} // namespace

void fillTrafficJunction(TrafficJunctionEventInfo& r, const Json::Value& message, unsigned index)
{
    const Json::Value& ev = event(message, index);
    const Json::Value& data = member(ev, "Data");
    readTime(r.Time, message);
    readChannel(r.Channel, message);
    // "Code" sits on the event itself, beside "Data" and not inside it.
    copyText(r.Code, member(ev, "Code"));

    const Json::Value& comm = member(data, "CommInfo");
    if (present(comm)) {
        copyText(r.Country, member(comm, "Country"));
        r.NumOfAnnualInspection = arrayCount(member(comm, "AnnualInspection"));
        r.NumOfAttachment = arrayCount(member(comm, "Attachment"));
        const Json::Value& seats = member(comm, "Seat");
        // Seats beyond the capacity are dropped. No seat count is stored, so the Enable flag of
        // each slot shows which were filled.
        if (seats.isArray()) {
            const unsigned capacity = sizeof(r.Seat) / sizeof(r.Seat[0]);
            for (unsigned j = 0; j < seats.size() && j < capacity; ++j)
                fillSeat(r.Seat[j], element(seats, j));
        }
    }

    readResolution(r.Resolution, message);

    const Json::Value& vehicle = member(data, "Vehicle");
    if (present(vehicle))
        fillVehicle(r.Vehicle, vehicle);
    const Json::Value& object = member(data, "Object");
    if (present(object))
        fillObject(r.Object, object);

    readInt(r.TriggerType, member(data, "TriggerType"));

    const Json::Value& nonMotor = member(data, "NonMotor");
    if (present(nonMotor)) {
        // Tells an event without a non-motor vehicle from one whose details all read as 0.
        r.HasNonMotor = 1;
        fillNonMotor(r.NonMotor, nonMotor);
    }
}

// ---- HumanTrait ------------------------------------------------------------

void fillHumanTrait(HumanTraitEventInfo& r, const Json::Value& message, unsigned index)
{
    const Json::Value& data = member(event(message, index), "Data");
    readTime(r.Time, message);
    readChannel(r.Channel, message);
    readInt(r.EventID, member(data, "EventID"));
    copyText(r.Name, member(data, "Name"));
    r.Class = SceneClassTable.lookup(member(data, "Class"));
    readInt(r.GroupID, member(data, "GroupID"));
    readInt(r.CountInGroup, member(data, "CountInGroup"));
    readInt(r.IndexInGroup, member(data, "IndexInGroup"));

    // These four spans use the strict reader, so a picture that lacks an integer offset or length
    // keeps a zero span and does not end up half filled.
    readIntegerSpan(r.HumanImage, member(data, "HumanImage"));
    readIntegerSpan(r.SceneImage, member(data, "SceneImage"));
    readIntegerSpan(r.FaceImage, member(data, "FaceImage"));
    readIntegerSpan(r.FaceSceneImage, member(data, "FaceSceneImage"));

    // The device counts from 0; 0 here means "not sent".
    const Json::Value& detect = member(data, "DetectObject");
    // A sent 0 is stored as 1 and a sent 1 as 2. The sum is done unsigned because adding 1 to the
    // largest signed value would overflow.
    if (isInteger(detect))
        r.DetectObject = static_cast<std::int32_t>(asUnsigned(detect) + 1u);

    const Json::Value& body = member(data, "HumanAttributes");
    if (present(body)) {
        HumanAttributesInfo& a = r.HumanAttributes;
        a.CoatColor = ColorTable.lookup(member(body, "CoatColor"));
        readInt(a.CoatType, member(body, "CoatType"));
        a.TrousersColor = ColorTable.lookup(member(body, "TrousersColor"));
        readInt(a.TrousersType, member(body, "TrousersType"));
        readInt(a.HasHat, member(body, "HasHat"));
        readInt(a.HasBag, member(body, "HasBag"));
        // Accepts both spellings of each sex, while the face block below knows only "Man" and
        // "Woman".
        a.Sex = wordValue(member(body, "Sex"), kAnySex);
        readPresentUnsigned(a.ObjectID, member(body, "ObjectID"));
    }

    const Json::Value& face = member(data, "FaceAttributes");
    // The face and body blocks are independent: either can be missing without affecting the other.
    if (present(face)) {
        HumanFaceInfo& f = r.FaceAttributes;
        f.Sex = wordValue(member(face, "Sex"), kManWoman);
        readInt(f.Age, member(face, "Age"));
        f.FeatureNum = readFeatures(f.Feature, member(face, "Feature"));
        readUnsigned(f.Beard, member(face, "Beard"));
        readUnsigned(f.Eye, member(face, "Eye"));
        readUnsigned(f.Mouth, member(face, "Mouth"));
        readUnsigned(f.Mask, member(face, "Mask"));
        readUnsigned(f.Complexion, member(face, "Complexion"));
        readInt(f.Attractive, member(face, "Attractive"));
        readPresentUnsigned(f.ObjectID, member(face, "ObjectID"));
    }
}

} // namespace PictureDecode

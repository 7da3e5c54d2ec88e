// The picture-event decoders fed JSON directly: one table of cases per
// record, each a notification text and the fields it must give.
#include "api/PictureDecoders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <json/reader.h>

#include "api/PictureNameTable.h"

using namespace PictureDecode;

namespace {

// A text that does not parse is reported as a non-fatal failure together with the text, and the
// caller goes on with whatever v holds. When a case fails here, mend its JSON before looking at
// the field mismatches that follow.
Json::Value parse(const std::string& text)
{
    Json::Value v;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, v)) << text;
    return v;
}

// A notification with one event: info members (without braces, each followed
// by a comma) and the event's "Data".
std::string message(const std::string& info, const std::string& code, const std::string& data)
{
    // info goes straight in front of "Events", so a non-empty info must end with a comma, while an
    // empty one needs nothing. data is pasted unquoted and must be a complete JSON value. With
    // info "Channel":1, code X and data {} the result is
    // {"params":{"info":{"Channel":1,"Events":[{"Code":"X","Data":{}}]}}}.
    return R"({"params":{"info":{)" + info + R"("Events":[{"Code":")" + code + R"(","Data":)" + data
           + "}]}}}";
}

// Builds a JSON array of equal elements for the capacity cases. The comma goes before each element
// except the first, so repeat("5", 3) gives [5,5,5] and a count of 0 gives a valid empty array.
std::string repeat(const std::string& element, int count)
{
    std::string s = "[";
    for (int i = 0; i < count; ++i)
        s += (i ? "," : "") + element;
    return s + "]";
}

// One row of a test table. check is a std::function, so a row may capture local strings by
// reference, as the person fields row does; such locals have to outlive the call to run().
template <class Record>
struct Case
{
    const char* name;
    std::string text;
    std::function<void(const Record&)> check;
};

// Runs each row on a fresh record: decode, check, then release if one is given. The row's name is
// put on the trace, so failures inside check or in helpers such as expectTime still say which case
// they belong to. release is for records that hold memory of their own and may be left null.
template <class Record>
void run(const std::vector<Case<Record>>& cases, void (*fill)(Record&, const Json::Value&, unsigned),
         void (*release)(Record&) = nullptr)
{
    for (const Case<Record>& c : cases) {
        SCOPED_TRACE(c.name);
        // The parentheses value-initialise the record, so a type without a constructor of its own
        // starts with zero bytes. The zero() checks and the tests for fields left at 0 rely on
        // that. The heap also keeps records with large nested arrays off the stack.
        std::unique_ptr<Record> r(new Record());
        // The parsed document is a temporary that dies at the end of this statement. Whatever
        // check reads afterwards, including text behind pointers such as GroupName, must therefore
        // have been copied out of the JSON by fill.
        fill(*r, parse(c.text), 0);
        // An ASSERT that fails inside check returns from that lambda alone, so the release below
        // still runs and the remaining cases are still tried.
        c.check(*r);
        if (release)
            release(*r);
    }
}

// Compares raw bytes, padding included, so it suits plain records that began as zeroed memory. A
// length of 0 counts as all zero.
bool allZero(const void* p, std::size_t n)
{
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) {
        if (b[i])
            return false;
    }
    return true;
}

// T can also be deduced as an array type, so zero(r.Seat) looks at the whole array. Given a
// pointer, it would test just the pointer's own bytes and not what it points to.
template <class T>
bool zero(const T& v)
{
    return allZero(&v, sizeof(v));
}

// Failures are reported at the lines in here and not at the caller, so callers need a SCOPED_TRACE
// to show which case went wrong.
void expectTime(const EventTime& t, int y, int mo, int d, int h, int mi, int s)
{
    EXPECT_EQ(y, t.Year);
    EXPECT_EQ(mo, t.Month);
    EXPECT_EQ(d, t.Day);
    EXPECT_EQ(h, t.Hour);
    EXPECT_EQ(mi, t.Minute);
    EXPECT_EQ(s, t.Second);
}

// Expects all four slots. For a JSON box with fewer numbers the caller passes 0 for the missing
// ones, so [1,2] is checked as 1, 2, 0, 0.
void expectBox(const EventBoundingBox& b, int a0, int a1, int a2, int a3)
{
    EXPECT_EQ(a0, b.Box[0]);
    EXPECT_EQ(a1, b.Box[1]);
    EXPECT_EQ(a2, b.Box[2]);
    EXPECT_EQ(a3, b.Box[3]);
}

} // namespace

// ---- Shared parts ------------------------------------------------------------

TEST(PictureShared, JsonIntegerIsAnIntOrUintWithinSigned32Bits)
{
    // The rows sit on both edges of the signed 32-bit range: 2147483647 passes and 2147483648 does
    // not. The parsed type matters too, since 2.0 is refused although its value is whole, and true
    // and "5" are not converted.
    struct
    {
        const char* json;
        bool integer;
    } cases[] = {
        {"5", true},           {"-2147483648", true}, {"2147483647", true},  {"2147483648", false},
        {"-2147483649", false}, {"4294967295", false}, {"2.0", false},        {"true", false},
        {"\"5\"", false},       {"null", false},       {"[1]", false},
    };
    for (const auto& c : cases) {
        // The text is wrapped in an array so that a bare number or null never has to be a document
        // root. Element 0 lives in a temporary, so v takes a copy of it.
        Json::Value v = parse(std::string("[") + c.json + "]")[0];
        EXPECT_EQ(c.integer, isInteger(v)) << c.json;
    }
    // The JSON reader gives small positive numbers the signed type. An unsigned value that is in
    // range is therefore built by hand to cover the other accepted type.
    EXPECT_TRUE(isInteger(Json::Value(7u)));
}

// readTime takes numbers in the manner of scanf: fields read before the first mismatch are kept
// and the later ones stay 0. In "2020-05-06T07:08:09" the T stops the reading, so the date stands
// and the clock fields are 0. A year too large for 32 bits wraps: 99999999999 minus 23 times
// 4294967296 is 1215752191.
TEST(PictureShared, TimeTexts)
{
    struct
    {
        const char* time;  // JSON value of "Time"
        // The expected fields, in the order expectTime takes them: year, month, day, hour, minute,
        // second.
        int f[6];
    } cases[] = {
        {R"("2020-05-06 07:08:09")", {2020, 5, 6, 7, 8, 9}},
        {R"("2020-05-06")", {2020, 5, 6, 0, 0, 0}},
        {R"("20200506 070809")", {0, 0, 0, 0, 0, 0}},            // no "-"
        {R"("  2020-5-6    7:8:9")", {2020, 5, 6, 7, 8, 9}},      // blanks as in scanf
        {R"("2020-05-06T07:08:09")", {2020, 5, 6, 0, 0, 0}},      // stops at the T
        {R"("-5-6")", {-5, 6, 0, 0, 0, 0}},                        // a sign, as in scanf
        {R"("x-1")", {0, 0, 0, 0, 0, 0}},                          // no number first
        {R"("99999999999-1-1")", {1215752191, 1, 1, 0, 0, 0}},    // low 32 bits
        {R"(20200506)", {0, 0, 0, 0, 0, 0}},                       // not text
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        // Declared inside the loop so that each row starts from zeros. Otherwise a field that
        // readTime leaves alone would show the value of the row before.
        EventTime t{};
        // c.time is pasted in without quotes, because the rows bring their own. That lets one row
        // give a bare number in place of a text.
        readTime(t, parse(std::string(R"({"params":{"info":{"Time":)") + c.time + "}}}"));
        expectTime(t, c.f[0], c.f[1], c.f[2], c.f[3], c.f[4], c.f[5]);
    }
    EventTime t{};
    // params is an array here, and looking up a member name in a JSON array is an error in
    // jsoncpp. The test holds only if readTime checks the type before it goes down to "info", and
    // then leaves t alone.
    readTime(t, parse(R"({"params":[1,2]})"));
    EXPECT_TRUE(zero(t));
}

TEST(PictureShared, NameTablesAreFixed)
{
    // The sizes and numbers are pinned because decoded records carry the number and not the name.
    // lookup matches spelling and case exactly and gives 0 for an unknown name or a value that is
    // not text, so "Sliver" is 12 while "Silver" is 0.
    EXPECT_EQ(48u, SceneClassTable.size());
    EXPECT_EQ(29u, ColorTable.size());
    EXPECT_EQ(45, SceneClassTable.lookup(Json::Value("NumberStatPlan")));
    EXPECT_EQ(34, SceneClassTable.lookup(Json::Value("FaceAnalysis")));
    EXPECT_EQ(49, SceneClassTable.lookup(Json::Value("IntelliCityManager")));
    EXPECT_EQ(12, ColorTable.lookup(Json::Value("Sliver")));
    EXPECT_EQ(0, ColorTable.lookup(Json::Value("Silver")));
    EXPECT_EQ(0, ColorTable.lookup(Json::Value("Other")));
    EXPECT_EQ(28, ColorTable.lookup(Json::Value("Cyan")));
    EXPECT_EQ(0, ColorTable.lookup(Json::Value("cyan")));
    EXPECT_EQ(0, ColorTable.lookup(Json::Value(5)));
    // The length 5 is given so that the zero byte and the x after it stay in the string. lookup
    // has to compare the whole length; stopping at the zero byte would find "Red", which is 5.
    EXPECT_EQ(0, ColorTable.lookup(Json::Value(std::string("Red\0x", 5))));
    // No class has the number 24; every other number 1 .. 49 has one name.
    std::vector<int> seen(50, 0);
    const char* names[] = {"VideoSynopsis", "TrafficGate", "ElectronicPolice", "SinglePtzParking",
                           "PtzParking", "Traffic", "Normal", "Prison", "ATM", "MetroIVS",
                           "FaceDetection", "FaceRecognition", "NumberStat", "HeatMap",
                           "VideoDiagnosis", "VideoEnhance", "SmokeFireDetect", "VehicleAnalyse",
                           "PersonFeature", "SDFaceDetect", "HeatMapPlan", "ATMFD", "SCR",
                           "CourseRecord", "Highway", "City", "LeTrack", "ObjectStruct", "Stereo",
                           "StereoPc", "HumanDetect", "SDPedestrain", "FaceAnalysis", "FaceAttribute",
                           "FacePicAnalyse", "SDEP", "XRayDetect", "ObjectDetect", "CrowdDistriMap",
                           "StereoBehavior", "Indoor", "SDTraffic", "FaceCompare", "NumberStatPlan",
                           "TrafficPatrol", "Vehicle", "ParkingSpace", "IntelliCityManager"};
    // The number found is used directly as an index, so seen has to be enlarged before the table
    // gets a number above 49. An unknown name lands in slot 0, which the loop below does not look
    // at, but it then leaves its own number uncounted.
    for (const char* n : names)
        ++seen[SceneClassTable.lookup(Json::Value(n))];
    // There are 48 names for 48 numbers, so a number used twice shows up both as a count of 2 and
    // as a 0 somewhere else.
    for (int i = 1; i < 50; ++i)
        EXPECT_EQ(i == 24 ? 0 : 1, seen[i]) << i;
    // The same word has a different number in each table, "Happy" being 10 in one and 11 in the
    // other, so a decoder must use the table that belongs to its field.
    EXPECT_EQ(10, NonMotorEmotion.lookup(Json::Value("Happy")));
    EXPECT_EQ(11, FaceFeatureTable.lookup(Json::Value("Happy")));
    EXPECT_EQ(12, NonMotorCategory.lookup(Json::Value("CoachMotorcycle")));
}

// ---- FaceRecognition -----------------------------------------------------------

TEST(PictureFaceRecognition, Cases)
{
    // Longer than one byte can count: 300 characters and the closing zero make 301, and 301 & 0xFF
    // is 45. The text must still arrive whole even though GroupNameLen wraps.
    const std::string group300(300, 'g');
    // Longer than the Address field, of which 387 characters are expected to survive.
    const std::string address400(400, 'a');
    std::vector<Case<FaceRecognitionEventInfo>> cases = {
        {"person fields",
         message(R"("Channel":3,"Time":"2021-01-02 03:04:05",)", "FaceRecognition",
                 R"({"Name":"gate","Candidates":[{"Similarity":300,"Person":{
                     "Birthday":"1985-07-04","Sex":"Female","Type":"Staff","CertificateType":"Passport",
                     "ID":"0123456789012345678901234567890123456789","Important":1,"Name":"Ann",
                     "Province":"P","City":"C","Country":"CountryLong","GroupID":"g1","GroupName":")"
                     + group300 + R"(","Address":")" + address400 + R"(",
                     "Image":[{"Offset":10,"Length":20},{"Offset":"x","Length":12.7}]}}]})"),
         [&](const FaceRecognitionEventInfo& r) {
             EXPECT_EQ(3, r.Channel);
             EXPECT_STREQ("gate", r.Name);
             expectTime(r.Time, 2021, 1, 2, 3, 4, 5);
             // Fatal on purpose, since the checks below read candidate 0 and mean nothing if it
             // was not filled.
             ASSERT_EQ(1u, r.CandidateNum);
             const FaceRecognitionCandidate& c = r.Candidates[0];
             EXPECT_EQ(1985, c.BirthdayYear);
             EXPECT_EQ(7, c.BirthdayMonth);
             EXPECT_EQ(4, c.BirthdayDay);
             EXPECT_EQ(2, c.Sex);
             EXPECT_EQ(6, c.Type);
             EXPECT_EQ(2, c.CertificateType);
             EXPECT_EQ(1, c.Important);
             // Similarity is kept in one byte, so 300 comes out as 300 - 256 = 44.
             EXPECT_EQ(300 & 0xFF, c.Similarity);
             EXPECT_EQ(std::string("0123456789012345678901234567890"), c.ID);  // 31 bytes and a zero
             EXPECT_STREQ("Ann", c.PersonName);
             // "CountryLong" is cut after seven characters, and the comparison as a C string also
             // needs the closing zero to be there.
             EXPECT_STREQ("Country", c.Country);
             EXPECT_EQ(address400.substr(0, 387), c.Address);
             // The comparison below reads the text through this pointer, so a null has to stop the
             // case first.
             ASSERT_NE(nullptr, c.GroupName);
             EXPECT_EQ(group300, c.GroupName);
             EXPECT_EQ(301 & 0xFF, c.GroupNameLen);  // 45
             EXPECT_STREQ("g1", c.GroupID);
             // The length counts the closing zero: "g1" is two characters and gives 3.
             // GroupNameLen follows the same rule.
             EXPECT_EQ(3, c.GroupIDLen);
             ASSERT_EQ(2, c.PictureNum);
             EXPECT_EQ(10u, c.Pictures[0].Picture.Offset);
             EXPECT_EQ(20u, c.Pictures[0].Picture.Length);
             EXPECT_EQ(0u, c.Pictures[1].Picture.Offset);   // text gives 0
             EXPECT_EQ(12u, c.Pictures[1].Picture.Length);  // a real is cut
             EXPECT_TRUE(zero(r.Candidates[1]));
         }},
        {"words are exact, birthday needs a dash",
         message("", "FaceRecognition",
                 R"({"Candidates":[{"Person":{"Sex":"female","Type":"staff","Birthday":"19850704"}},
                                   {"Person":{"Sex":"Man"}},{"Person":{"Sex":"Male"}}, 5]})"),
         [](const FaceRecognitionEventInfo& r) {
             // The count follows the array, not the usable elements. The last element is the
             // number 5, and it still takes a slot, which stays zero.
             ASSERT_EQ(4u, r.CandidateNum);
             EXPECT_EQ(0, r.Candidates[0].Sex);
             EXPECT_EQ(0, r.Candidates[0].Type);
             EXPECT_EQ(0, r.Candidates[0].BirthdayYear);
             // Without a GroupID the pointer stays null and the length 0. run() hands this record
             // to freeFaceRecognition as well, so the release has to cope with null pointers.
             EXPECT_EQ(nullptr, r.Candidates[0].GroupID);
             EXPECT_EQ(0, r.Candidates[0].GroupIDLen);
             // "Man" and "Male" both give 1 for a person, while "female" in the first candidate
             // gives 0 because of its case.
             EXPECT_EQ(1, r.Candidates[1].Sex);
             EXPECT_EQ(1, r.Candidates[2].Sex);
             EXPECT_TRUE(zero(r.Candidates[3]));  // not an object: nothing in it
         }},
        {"no face: nation 2, the rest 0",
         message("", "FaceRecognition", R"({"Name":"x"})"),
         [](const FaceRecognitionEventInfo& r) {
             // FaceNation falls back to 2 and not to 0 when there is no Face, so callers cannot
             // use 0 to tell that it was absent.
             EXPECT_EQ(2, r.FaceNation);
             EXPECT_EQ(0u, r.FaceSex + r.FaceAge + r.FaceFeatureNum + r.FaceRace + r.FaceEye
                               + r.FaceMouth + r.FaceMask + r.FaceBeard);
             EXPECT_EQ(0u, r.CandidateNum);
             EXPECT_TRUE(zero(r.Object));
             EXPECT_TRUE(zero(r.Time));
         }},
        {"face attributes",
         message("", "FaceRecognition",
                 R"({"Face":{"Nation":3,"Sex":"Woman","Age":-5,"Race":1,"Eye":2,"Mouth":3,"Mask":4,
                     "Beard":5,"Feature":["SunGlasses","Smile",7]}})"),
         [](const FaceRecognitionEventInfo& r) {
             EXPECT_EQ(3, r.FaceNation);
             EXPECT_EQ(2u, r.FaceSex);
             EXPECT_EQ(4294967291u, r.FaceAge);  // a negative read as unsigned keeps its bits
             EXPECT_EQ(1u, r.FaceRace);
             EXPECT_EQ(2u, r.FaceEye);
             EXPECT_EQ(3u, r.FaceMouth);
             EXPECT_EQ(4u, r.FaceMask);
             EXPECT_EQ(5u, r.FaceBeard);
             // FaceFeatureNum counts the array elements. The 7 is not text, so it takes a slot
             // with number 0 and does not shift or shorten the list.
             ASSERT_EQ(3u, r.FaceFeatureNum);
             EXPECT_EQ(14u, r.FaceFeatures[0]);
             EXPECT_EQ(2u, r.FaceFeatures[1]);
             EXPECT_EQ(0u, r.FaceFeatures[2]);
         }},
        {"nation not an integer stays 2",
         message("", "FaceRecognition", R"({"Face":{"Nation":"3","Age":2.0}})"),
         [](const FaceRecognitionEventInfo& r) {
             // Both values fail the integer test, one as text and one as a real. Each field then
             // keeps its own default, which is 2 for the nation and 0 for the age.
             EXPECT_EQ(2, r.FaceNation);
             EXPECT_EQ(0u, r.FaceAge);
         }},
        {"capacities: 60 candidates, 50 pictures, 40 features",
         message("", "FaceRecognition",
                 R"({"Candidates":)" + repeat(R"({"Person":{"Image":)" + repeat(R"({"Offset":1,"Length":2})", 50) + "}}", 60)
                     + R"(,"Face":{"Feature":)" + repeat(R"("Smile")", 40) + "}}"),
         [](const FaceRecognitionEventInfo& r) {
             // Input beyond a capacity is dropped and the count is limited with it: 60 candidates
             // become 50, 50 pictures become 48 and 40 features become 32. Reading candidate 49
             // and picture 47 shows that the last slots really are filled.
             EXPECT_EQ(50u, r.CandidateNum);
             EXPECT_EQ(48, r.Candidates[49].PictureNum);
             EXPECT_EQ(2u, r.Candidates[49].Pictures[47].Picture.Length);
             EXPECT_EQ(32u, r.FaceFeatureNum);
         }},
        {"object: unsigned id, picture without a type test",
         message("", "FaceRecognition",
                 R"({"Object":{"ObjectID":-1,"Image":{"Offset":"x","Length":true},"Text":"t"}})"),
         [](const FaceRecognitionEventInfo& r) {
             // -1 passes into the signed ObjectID unchanged. The picture is read here without
             // asking for integers, so "x" becomes 0 and true becomes 1. The object's Text is not
             // read for this record, although TrafficJunction does read it.
             EXPECT_EQ(-1, r.Object.ObjectID);
             EXPECT_EQ(0u, r.Object.Image.Offset);
             EXPECT_EQ(1u, r.Object.Image.Length);
             EXPECT_STREQ("", r.Object.Text);
         }},
    };
    // Candidates own their GroupID and GroupName buffers, so this table passes a release function,
    // which run() calls after each check.
    run(cases, &fillFaceRecognition, &freeFaceRecognition);
}

// ---- FaceDetection -------------------------------------------------------------

TEST(PictureFaceDetection, Cases)
{
    // Shared by the first two cases, so that PictureType is what decides which of these fields are
    // read.
    const std::string full = R"({"Name":"cam","Object":{"ObjectID":9,"RelativeID":77},"Sex":"Woman",
        "Age":30,"Feature":["WearGlasses","Happy"],"Race":1,"Eye":2,"Mouth":3,"Mask":4,"Beard":5,"Nation":7})";
    std::vector<Case<FaceDetectionEventInfo>> cases = {
        {"picture type 1: no attributes",
         message(R"("Channel":2,"PictureType":1,"Time":"2020-05-06 07:08:09",)", "FaceDetection", full),
         [](const FaceDetectionEventInfo& r) {
             EXPECT_EQ(1, r.PictureType);
             EXPECT_EQ(2, r.Channel);
             EXPECT_STREQ("cam", r.Name);
             EXPECT_EQ(9, r.Object.ObjectID);
             expectTime(r.Time, 2020, 5, 6, 7, 8, 9);
             // RelativeID is 77 in the JSON and stays 0 for picture type 1, while ObjectID and
             // Name are read. Nation is 7 in the text but keeps its default of 2.
             EXPECT_EQ(0u, r.Object.RelativeID);
             EXPECT_EQ(0u, r.Sex + r.Age + r.FeatureNum + r.Race + r.Eye + r.Mouth + r.Mask + r.Beard);
             EXPECT_EQ(2, r.Nation);
         }},
        {"picture type 2: attributes",
         message(R"("PictureType":2,)", "FaceDetection", full),
         [](const FaceDetectionEventInfo& r) {
             // With picture type 2 the same data also yields RelativeID and the attributes. The
             // feature names become numbers, "WearGlasses" 1 and "Happy" 11.
             EXPECT_EQ(77u, r.Object.RelativeID);
             ASSERT_EQ(2u, r.FeatureNum);
             EXPECT_EQ(1u, r.Features[0]);
             EXPECT_EQ(11u, r.Features[1]);
             EXPECT_EQ(2u, r.Sex);
             EXPECT_EQ(30u, r.Age);
             EXPECT_EQ(1u, r.Race);
             EXPECT_EQ(5u, r.Beard);
             EXPECT_EQ(7, r.Nation);
         }},
        {"sex as a number gives 0",
         message(R"("PictureType":2,)", "FaceDetection", R"({"Sex":2,"Nation":"1"})"),
         [](const FaceDetectionEventInfo& r) {
             // Sex is looked up by name, so the number 2 is not taken over as it stands and gives
             // 0. Nation is the other way round: it needs an integer, and the text "1" leaves it
             // at 2.
             EXPECT_EQ(0u, r.Sex);
             EXPECT_EQ(2, r.Nation);
         }},
        {"picture type 258 keeps its low 8 bits",
         message(R"("PictureType":258,)", "FaceDetection", R"({"Age":41})"),
         [](const FaceDetectionEventInfo& r) {
             // 258 is 256 + 2, so the stored byte is 2. The attributes are decoded as well, which
             // shows that the choice is made on the low byte and not on the full number.
             EXPECT_EQ(2, r.PictureType);
             EXPECT_EQ(41u, r.Age);
         }},
        {"picture type as text decodes nothing",
         message(R"("PictureType":"2",)", "FaceDetection", R"({"Age":41})"),
         [](const FaceDetectionEventInfo& r) {
             // Text fails the integer test, so the type stays 0 and the attributes are skipped,
             // even though the text reads 2.
             EXPECT_EQ(0, r.PictureType);
             EXPECT_EQ(0u, r.Age);
         }},
        {"456 features at most",
         message(R"("PictureType":2,)", "FaceDetection", R"({"Feature":)" + repeat(R"("Smile")", 500) + "}"),
         [](const FaceDetectionEventInfo& r) {
             // Of 500 elements 456 are kept, so index 455 is the last one filled.
             EXPECT_EQ(456u, r.FeatureNum);
             EXPECT_EQ(2u, r.Features[455]);
         }},
    };
    run(cases, &fillFaceDetection);
}

// ---- NonMotorDetect ------------------------------------------------------------

TEST(PictureNonMotorDetect, Cases)
{
    std::vector<Case<NonMotorDetectEventInfo>> cases = {
        {"two riders: no rider attributes",
         message("", "NonMotorDetect", R"({"NumOfCycling":2,"Sex":"Male","Age":30,"Helmet":1})"),
         [](const NonMotorDetectEventInfo& r) {
             // Sex and Age are read only when NumOfCycling is 1, since with two riders they stay
             // 0. Helmet is read in both cases.
             EXPECT_EQ(2, r.NumOfCycling);
             EXPECT_EQ(0, r.Sex);
             EXPECT_EQ(0, r.Age);
             EXPECT_EQ(1, r.Helmet);
         }},
        {"one rider",
         message(R"("Channel":5,"Resolution":[1920,1080],)", "NonMotorDetect",
                 R"({"NumOfCycling":1,"Sex":"Male","Age":30,"Helmet":1,"Call":1,"Hat":2,"Bag":3,
                     "CarrierBag":4,"Umbrella":5,"Glasses":6,"Mask":"Wear","Emotion":"Happy",
                     "UpClothes":7,"DownClothes":8,"UpperBodyColor":"Red","LowerBodyColor":"Sliver",
                     "NonMotorColor":"Cyan","Category":"Non-Motor","EventID":12,"Name":"nm",
                     "BoundingBox":[1,2],"Image":{"Offset":10,"Length":20}})"),
         [](const NonMotorDetectEventInfo& r) {
             EXPECT_EQ(5, r.Channel);
             EXPECT_EQ(12, r.EventID);
             EXPECT_STREQ("nm", r.Name);
             EXPECT_EQ(1, r.Sex);
             EXPECT_EQ(30, r.Age);
             EXPECT_EQ(1, r.Call);
             EXPECT_EQ(6, r.Glasses);
             // Mask arrives as a word in this record: "Wear" gives 2 and "Unwear" gives 1, which
             // leaves 0 for a mask that is not given.
             EXPECT_EQ(2, r.Mask);
             EXPECT_EQ(10, r.Emotion);
             EXPECT_EQ(7, r.UpClothes);
             EXPECT_EQ(8, r.DownClothes);
             // The three colours go through the same numbers as ColorTable: "Red" is 5, "Sliver"
             // 12 and "Cyan" 28.
             EXPECT_EQ(5, r.UpperBodyColor);
             EXPECT_EQ(12, r.LowerBodyColor);
             EXPECT_EQ(28, r.NonMotorColor);
             EXPECT_EQ(3, r.Category);
             expectBox(r.BoundingBox, 1, 2, 0, 0);
             EXPECT_EQ(10u, r.Image.Offset);
             EXPECT_EQ(20u, r.Image.Length);
             EXPECT_EQ(1920, r.Resolution[0]);
             EXPECT_EQ(1080, r.Resolution[1]);
         }},
        {"other colour, unwear, large resolution, image needs two integers",
         message(R"("Resolution":[70000,1080.9],)", "NonMotorDetect",
                 R"({"NumOfCycling":1,"NonMotorColor":"Other","Mask":"Unwear","Age":"30",
                     "Image":{"Offset":10,"Length":"20"}})"),
         [](const NonMotorDetectEventInfo& r) {
             EXPECT_EQ(0, r.NonMotorColor);
             EXPECT_EQ(1, r.Mask);
             EXPECT_EQ(0, r.Age);
             // The resolution is kept in 16 bits, so 70000 - 65536 leaves 4464. The second number
             // is a real and is cut to 1080, not rounded up.
             EXPECT_EQ(70000 & 0xFFFF, r.Resolution[0]);
             EXPECT_EQ(1080, r.Resolution[1]);
             // The picture is taken whole or not at all: the Length is text, so the valid Offset
             // of 10 is dropped too. FaceRecognition's Object differs here and converts each
             // member by itself.
             EXPECT_EQ(0u, r.Image.Offset);
             EXPECT_EQ(0u, r.Image.Length);
         }},
        {"resolution and box not arrays",
         message(R"("Resolution":{"0":1},)", "NonMotorDetect", R"({"BoundingBox":{"a":1}})"),
         [](const NonMotorDetectEventInfo& r) {
             // An object in place of an array must be recognised before it is indexed by position;
             // both fields then stay zero.
             EXPECT_TRUE(zero(r.Resolution));
             EXPECT_TRUE(zero(r.BoundingBox));
         }},
    };
    run(cases, &fillNonMotorDetect);
}

// ---- TrafficJunction -----------------------------------------------------------

TEST(PictureTrafficJunction, Cases)
{
    std::vector<Case<TrafficJunctionEventInfo>> cases = {
        {"seat words",
         message(R"("Channel":1,)", "TrafficJunction",
                 R"({"CommInfo":{"Country":"Narnia","Seat":[
                     {"Type":"Main","Status":["Calling","Smoking"],"SafeBelt":"WithoutSafeBelt"},
                     {"Type":"main","Status":[3,"Dozing"],"SunShade":"WithSunShade"},
                     {"Type":"Slave","SafeBelt":"WithSafeBelt","SunShade":"WithoutSunShade"}],
                     "Attachment":[{},{},{}],"AnnualInspection":[]}})"),
         [](const TrafficJunctionEventInfo& r) {
             EXPECT_EQ(1, r.Channel);
             EXPECT_STREQ("TrafficJunction", r.Code);
             EXPECT_STREQ("Narnia", r.Country);
             const SeatInfo& s0 = r.Seat[0];
             // Enable is set for each array element that is decoded, whatever its content. The
             // second seat has the unknown type "main" and still gets Enable 1 with Type 0.
             EXPECT_EQ(1, s0.Enable);
             EXPECT_EQ(1, s0.Type);
             EXPECT_EQ(1, s0.Calling);
             EXPECT_EQ(1, s0.Smoking);
             // For SafeBelt and SunShade alike, "With..." gives 1, "Without..." gives 2 and a
             // missing member gives 0, so "not worn" and "not reported" stay apart.
             EXPECT_EQ(2, s0.SafeBelt);
             EXPECT_EQ(0, s0.SunShade);
             EXPECT_EQ(1, r.Seat[1].Enable);
             EXPECT_EQ(0, r.Seat[1].Type);
             // Status is a list of words that each set one flag. A number or an unknown word such
             // as "Dozing" is passed over without ending the decoding.
             EXPECT_EQ(0, r.Seat[1].Calling + r.Seat[1].Smoking);
             EXPECT_EQ(1, r.Seat[1].SunShade);
             EXPECT_EQ(2, r.Seat[2].Type);
             EXPECT_EQ(1, r.Seat[2].SafeBelt);
             EXPECT_EQ(2, r.Seat[2].SunShade);
             EXPECT_TRUE(zero(r.Seat[3]));
             // These two fields are only the lengths of their arrays, so three empty objects count
             // as 3.
             EXPECT_EQ(3, r.NumOfAttachment);
             EXPECT_EQ(0, r.NumOfAnnualInspection);
         }},
        {"seat empty, an object, ten elements",
         message("", "TrafficJunction", R"({"CommInfo":{"Seat":[]}})"),
         [](const TrafficJunctionEventInfo& r) { EXPECT_TRUE(zero(r.Seat)); }},
        {"seat as an object",
         message("", "TrafficJunction", R"({"CommInfo":{"Seat":{"Type":"Main"}}})"),
         [](const TrafficJunctionEventInfo& r) { EXPECT_TRUE(zero(r.Seat)); }},
        {"ten seats fill eight",
         message("", "TrafficJunction", R"({"CommInfo":{"Seat":)" + repeat(R"({"Type":"Slave"})", 10) + "}}"),
         [](const TrafficJunctionEventInfo& r) {
             // The array has eight seats, and the elements after the eighth are dropped. Going
             // over the whole array shows that each slot was filled.
             for (const SeatInfo& s : r.Seat) {
                 EXPECT_EQ(1, s.Enable);
                 EXPECT_EQ(2, s.Type);
             }
             EXPECT_EQ(0, r.NumOfAttachment);
         }},
        {"seat outside CommInfo is not read",
         message("", "TrafficJunction", R"({"Seat":[{"Type":"Main"}]})"),
         [](const TrafficJunctionEventInfo& r) { EXPECT_TRUE(zero(r.Seat)); }},
        {"vehicle",
         message(R"("Resolution":[1280,720],)", "TrafficJunction",
                 R"({"Vehicle":{"MainColor":[255,128,1,9],"CarLogoIndex":70000,"SubBrand":3,"BrandYear":2019,
                     "ObjectID":44,"ObjectType":"Vehicle","Category":")" + std::string(70, 'c') + R"(",
                     "BoundingBox":[5,6],"Image":{"Offset":100,"Length":200},"Text":"not read"},
                     "TriggerType":7})"),
         [](const TrafficJunctionEventInfo& r) {
             const EventObject& v = r.Vehicle;
             // The colour is packed with the first number in the lowest byte: 255 + (128 << 8) +
             // (1 << 16) is 0x000180FF. The fourth number, 9, is ignored.
             EXPECT_EQ(0x000180FFu, v.MainColor);
             // Kept in 16 bits, so 70000 comes out as 70000 - 65536 = 4464.
             EXPECT_EQ(4464, v.CarLogoIndex);
             EXPECT_EQ(3, v.SubBrand);
             EXPECT_EQ(2019, v.BrandYear);
             EXPECT_EQ(44, v.ObjectID);
             EXPECT_STREQ("Vehicle", v.ObjectType);
             // Of the 70 characters 61 are kept. A longer text is cut and not refused.
             EXPECT_EQ(std::string(61, 'c'), v.Category);
             expectBox(v.BoundingBox, 5, 6, 0, 0);
             EXPECT_EQ(100u, v.Image.Offset);
             EXPECT_EQ(200u, v.Image.Length);
             // Vehicle and Object share the type EventObject but not the set of members read: Text
             // is taken for Object only, Category and CarLogoIndex for Vehicle only. Fields
             // outside the set stay empty or 0 even when the JSON has them.
             EXPECT_STREQ("", v.Text);
             EXPECT_EQ(7, r.TriggerType);
             EXPECT_EQ(1280, r.Resolution[0]);
             EXPECT_EQ(720, r.Resolution[1]);
             EXPECT_TRUE(zero(r.Object));
         }},
        {"object",
         message("", "TrafficJunction",
                 R"({"Object":{"MainColor":[256,0,0],"Text":"ABC123","ObjectType":"Plate","ObjectID":"5",
                     "BoundingBox":[1,2,3,4,5],"Category":"not read","CarLogoIndex":5}})"),
         [](const TrafficJunctionEventInfo& r) {
             const EventObject& o = r.Object;
             // 256 does not fit one colour byte and must not carry into the next one, which would
             // give 0x100.
             EXPECT_EQ(0u, o.MainColor);
             EXPECT_STREQ("ABC123", o.Text);
             EXPECT_STREQ("Plate", o.ObjectType);
             EXPECT_EQ(0, o.ObjectID);
             expectBox(o.BoundingBox, 1, 2, 3, 4);
             EXPECT_STREQ("", o.Category);
             EXPECT_EQ(0, o.CarLogoIndex);
         }},
        {"channel as text, no data",
         R"({"params":{"info":{"Channel":"3","Time":"2020-01-02","Resolution":[1,2],
             "Events":[{"Code":"TrafficJunction"}]}}})",
         [](const TrafficJunctionEventInfo& r) {
             // A Channel given as text is not converted. The event has no "Data" either, yet Code,
             // Time and Resolution are still filled, because they come from the event and from
             // info.
             EXPECT_EQ(0, r.Channel);
             EXPECT_STREQ("TrafficJunction", r.Code);
             expectTime(r.Time, 2020, 1, 2, 0, 0, 0);
             EXPECT_EQ(2, r.Resolution[1]);
             EXPECT_EQ(0, r.HasNonMotor);
             EXPECT_TRUE(zero(r.Vehicle));
         }},
    };
    run(cases, &fillTrafficJunction);
}

// ---- Non-motor block -----------------------------------------------------------

TEST(PictureNonMotorBlock, Cases)
{
    // Within the body and face blocks the plain numbers climb from field to field, so a value read
    // into a neighbouring field shows up as a mismatch.
    const std::string rider = R"({"FeatureValid":true,"Sex":"Female","Age":20,"Helmet":1,"Call":2,"Hat":3,
        "Bag":4,"CarrierBag":5,"Umbrella":6,"Glasses":7,"Mask":8,"Emotion":"Happy","UpClothes":9,
        "DownClothes":10,"UpperBodyColor":"Red","LowerBodyColor":"Blue",
        "FaceAttributes":{"Sex":"Male","Age":21,"Complexion":1,"Eye":2,"Mouth":3,"Mask":4,"Beard":5,
            "Attractive":6,"Glass":7,"Nation":8,"Emotion":"Happy","BoundingBox":[1,2,3,4]},
        "FaceImage":{"Offset":11,"Length":12},"HumanImage":{"Offset":13,"Length":14},
        "HumanRect":{"BoundingBox":[5,6,7,8]}})";
    // Puts any JSON value in the place of NonMotor, so a case can also pass something that is not
    // an object, such as 5.
    auto junction = [](const std::string& nonMotor) {
        return message("", "TrafficJunction", R"({"NonMotor":)" + nonMotor + "}");
    };
    std::vector<Case<TrafficJunctionEventInfo>> cases = {
        {"empty object",
         junction("{}"),
         [](const TrafficJunctionEventInfo& r) {
             // HasNonMotor tells that the member was present, and the block itself may still be
             // all zeros. Test the flag, not the content, to learn whether a non-motor block was
             // sent.
             EXPECT_EQ(1, r.HasNonMotor);
             EXPECT_TRUE(zero(r.NonMotor));
         }},
        {"not an object: the flag only",
         junction("5"),
         [](const TrafficJunctionEventInfo& r) {
             EXPECT_EQ(1, r.HasNonMotor);
             EXPECT_TRUE(zero(r.NonMotor));
         }},
        {"vehicle fields",
         junction(R"({"ObjectID":-2,"Category":"Bicycle","Color":"Red","MainColor":[10,20,30,255,99],
                      "BoundingBox":[1,2,3,4],"OriginalBoundingBox":[9],"Image":{"Offset":1,"Length":2},
                      "SceneImage":{"Offset":3,"Length":4,"Width":1920,"Height":1080},
                      "FaceSceneImage":"x","NumOfFace":2})"),
         [](const TrafficJunctionEventInfo& r) {
             const NonMotorInfo& n = r.NonMotor;
             // ObjectID is unsigned in this block, so -2 keeps its bits and reads as 4294967296 -
             // 2.
             EXPECT_EQ(4294967294u, n.ObjectID);
             EXPECT_EQ(4, n.Category);
             EXPECT_EQ(5, n.Color);
             EXPECT_EQ(10, n.MainColor[0]);
             EXPECT_EQ(20, n.MainColor[1]);
             EXPECT_EQ(30, n.MainColor[2]);
             // The colour is kept as four separate numbers here, unlike the packed MainColor of a
             // Vehicle. The fifth number, 99, is dropped.
             EXPECT_EQ(255, n.MainColor[3]);
             expectBox(n.BoundingBox, 1, 2, 3, 4);
             expectBox(n.OriginalBoundingBox, 9, 0, 0, 0);
             EXPECT_EQ(1, n.HasImage);
             EXPECT_EQ(2u, n.Image.Length);
             // SceneImage takes Width and Height along with Offset and Length. The HumanTrait
             // pictures leave those two at 0.
             EXPECT_EQ(1920u, n.SceneImage.Width);
             EXPECT_EQ(1080u, n.SceneImage.Height);
             EXPECT_TRUE(zero(n.FaceSceneImage));  // present but not an object
             EXPECT_EQ(2u, n.NumOfFace);
             EXPECT_EQ(0u, n.NumOfCycling);
         }},
        {"lower-case category, unknown colour",
         junction(R"({"Category":"bicycle","Color":"Silver"})"),
         [](const TrafficJunctionEventInfo& r) {
             EXPECT_EQ(0, r.NonMotor.Category);
             EXPECT_EQ(0, r.NonMotor.Color);
         }},
        {"riders without a count are not read",
         junction(R"({"RiderList":[)" + rider + "," + rider + "]}"),
         [](const TrafficJunctionEventInfo& r) {
             // NumOfCycling decides how many riders are read. It is not derived from the list, so
             // two complete riders are ignored when the count is missing.
             EXPECT_EQ(0u, r.NonMotor.NumOfCycling);
             EXPECT_TRUE(zero(r.NonMotor.RiderList));
         }},
        {"a full rider; a count beyond the list leaves zeros",
         junction(R"({"NumOfCycling":2,"RiderList":[)" + rider + "]}"),
         [](const TrafficJunctionEventInfo& r) {
             const RiderInfo& k = r.NonMotor.RiderList[0];
             EXPECT_EQ(1, k.FeatureValid);
             // The rider's own Sex and the one in FaceAttributes are kept apart, which is why the
             // sample gives "Female" for one and "Male" for the other.
             EXPECT_EQ(2, k.Sex);
             EXPECT_EQ(20u, k.Age);
             EXPECT_EQ(1u, k.Helmet);
             EXPECT_EQ(7u, k.Glasses);
             EXPECT_EQ(8u, k.Mask);
             EXPECT_EQ(10, k.Emotion);
             EXPECT_EQ(9u, k.UpClothes);
             EXPECT_EQ(10u, k.DownClothes);
             EXPECT_EQ(5, k.UpperBodyColor);
             EXPECT_EQ(8, k.LowerBodyColor);
             EXPECT_EQ(1, k.HasFaceAttributes);
             EXPECT_EQ(1, k.FaceSex);
             EXPECT_EQ(21u, k.FaceAge);
             EXPECT_EQ(1u, k.Complexion);
             EXPECT_EQ(4u, k.FaceMask);
             EXPECT_EQ(6u, k.Attractive);
             EXPECT_EQ(7u, k.Glass);
             EXPECT_EQ(8u, k.Nation);
             EXPECT_EQ(10, k.FaceEmotion);
             expectBox(k.FaceBoundingBox, 1, 2, 3, 4);
             EXPECT_EQ(1, k.HasFaceImage);
             EXPECT_EQ(11u, k.FaceImage.Offset);
             EXPECT_EQ(1, k.HasHumanImage);
             EXPECT_EQ(14u, k.HumanImage.Length);
             expectBox(k.HumanRect, 5, 6, 7, 8);
             // The count is stored as sent and not lowered to the length of the list. The second
             // slot is then all zeros, FeatureValid included.
             EXPECT_EQ(2u, r.NonMotor.NumOfCycling);
             EXPECT_TRUE(zero(r.NonMotor.RiderList[1]));
         }},
        {"twenty riders: sixteen stored",
         junction(R"({"NumOfCycling":20,"RiderList":)" + repeat(rider, 20) + "}"),
         [](const TrafficJunctionEventInfo& r) {
             // NumOfCycling keeps 20 although only sixteen riders are stored. Code that walks
             // RiderList has to stop at the end of the array and not at this count.
             EXPECT_EQ(20u, r.NonMotor.NumOfCycling);
             EXPECT_EQ(1, r.NonMotor.RiderList[15].FeatureValid);
             EXPECT_EQ(14u, r.NonMotor.RiderList[15].HumanImage.Length);
         }},
        {"feature-valid false: face fields and pictures only",
         junction(R"({"NumOfCycling":1,"RiderList":[{"FeatureValid":false,"Sex":"Male","Age":3,
                      "FaceAttributes":{"Age":4},"FaceImage":{"Offset":1,"Length":2}}]})"),
         [](const TrafficJunctionEventInfo& r) {
             const RiderInfo& k = r.NonMotor.RiderList[0];
             // false switches off the rider's own attributes, so Sex and Age stay 0 although the
             // JSON has them. The face part does not depend on it.
             EXPECT_EQ(0, k.FeatureValid);
             EXPECT_EQ(0, k.Sex);
             EXPECT_EQ(0u, k.Age);
             EXPECT_EQ(1, k.HasFaceAttributes);
             EXPECT_EQ(4u, k.FaceAge);
             // The picture is read because FaceAttributes is present. In the next case that member
             // is missing, and FaceImage and HumanRect are left at zero.
             EXPECT_EQ(1, k.HasFaceImage);
             EXPECT_EQ(2u, k.FaceImage.Length);
         }},
        {"pictures need face attributes; feature-valid 1 is no boolean",
         junction(R"({"NumOfCycling":1,"RiderList":[{"FeatureValid":1,"Sex":"Male",
                      "FaceImage":{"Offset":1,"Length":2},"HumanRect":{"BoundingBox":[1,2,3,4]}}]})"),
         [](const TrafficJunctionEventInfo& r) { EXPECT_TRUE(zero(r.NonMotor.RiderList[0])); }},
        {"texts read without a type test",
         junction(R"({"NumOfCycling":1,"RiderList":[{"FeatureValid":true,"Emotion":3,"UpperBodyColor":[1],
                      "FaceAttributes":{"Sex":1,"Emotion":null,"BoundingBox":{"x":1}}}]})"),
         [](const TrafficJunctionEventInfo& r) {
             const RiderInfo& k = r.NonMotor.RiderList[0];
             EXPECT_EQ(1, k.FeatureValid);
             // A number, an array and a null all reach the name lookups in this case. Each has to
             // give 0 without an error, and the box given as an object stays zero.
             EXPECT_EQ(0, k.Emotion);
             EXPECT_EQ(0, k.UpperBodyColor);
             EXPECT_EQ(0, k.FaceSex);
             EXPECT_EQ(0, k.FaceEmotion);
             EXPECT_TRUE(zero(k.FaceBoundingBox));
         }},
    };
    run(cases, &fillTrafficJunction);
}

// ---- HumanTrait ----------------------------------------------------------------

TEST(PictureHumanTrait, Cases)
{
    std::vector<Case<HumanTraitEventInfo>> cases = {
        {"detect object counts from one",
         message("", "HumanTrait", R"({"DetectObject":0})"),
         [](const HumanTraitEventInfo& r) { EXPECT_EQ(1, r.DetectObject); }},
        {"detect object 4",
         message("", "HumanTrait", R"({"DetectObject":4})"),
         [](const HumanTraitEventInfo& r) { EXPECT_EQ(5, r.DetectObject); }},
        {"no detect object, no attributes",
         message(R"("Channel":6,"Time":"2022-10-11 12:13:14",)", "HumanTrait",
                 R"({"Name":"p","EventID":3,"Class":"FaceAnalysis","GroupID":1,"CountInGroup":2,"IndexInGroup":3})"),
         [](const HumanTraitEventInfo& r) {
             // Present values are stored one higher, so "DetectObject":0 gives 1 and 4 gives 5.
             // That leaves 0 free to mean that the member was not sent.
             EXPECT_EQ(0, r.DetectObject);
             EXPECT_EQ(6, r.Channel);
             expectTime(r.Time, 2022, 10, 11, 12, 13, 14);
             EXPECT_STREQ("p", r.Name);
             EXPECT_EQ(3, r.EventID);
             // Class goes by the numbers of SceneClassTable, where "FaceAnalysis" is 34. A name
             // that is not in the table gives 0, as the next case shows.
             EXPECT_EQ(34, r.Class);
             EXPECT_EQ(1, r.GroupID);
             EXPECT_EQ(2, r.CountInGroup);
             EXPECT_EQ(3, r.IndexInGroup);
             EXPECT_TRUE(zero(r.HumanAttributes));
             EXPECT_TRUE(zero(r.FaceAttributes));
         }},
        {"pictures need offset and length as integers",
         message("", "HumanTrait",
                 R"({"HumanImage":{"Offset":100,"Length":2000,"Width":5},"FaceImage":{"Offset":100},
                     "SceneImage":{"Offset":1,"Length":2.5},"FaceSceneImage":{"Offset":7,"Length":8},
                     "Class":"NoSuchClass"})"),
         [](const HumanTraitEventInfo& r) {
             EXPECT_EQ(100u, r.HumanImage.Offset);
             EXPECT_EQ(2000u, r.HumanImage.Length);
             EXPECT_EQ(0u, r.HumanImage.Width + r.HumanImage.Height);
             // A missing Length, or one that is a real such as 2.5, drops the whole picture, so
             // even the valid Offset does not get through.
             EXPECT_TRUE(zero(r.FaceImage));
             EXPECT_TRUE(zero(r.SceneImage));
             EXPECT_EQ(8u, r.FaceSceneImage.Length);
             EXPECT_EQ(0, r.Class);
         }},
        {"body and face attributes",
         message("", "HumanTrait",
                 R"({"HumanAttributes":{"Sex":"Man","CoatColor":"Blue","CoatType":"1","TrousersColor":"Gold",
                     "TrousersType":2,"HasHat":1,"HasBag":0,"ObjectID":"12"},
                     "FaceAttributes":{"Sex":"Male","Age":33,"Feature":["SunGlasses","Smile","Grin"],
                     "Complexion":1,"Eye":2,"Mouth":3,"Mask":4,"Beard":5,"Attractive":90,"ObjectID":17}})"),
         [](const HumanTraitEventInfo& r) {
             const HumanAttributesInfo& a = r.HumanAttributes;
             EXPECT_EQ(1, a.Sex);
             EXPECT_EQ(8, a.CoatColor);
             // The type needs an integer: the text "1" gives 0, while the 2 for the trousers is
             // taken as it is.
             EXPECT_EQ(0, a.CoatType);
             EXPECT_EQ(21, a.TrousersColor);
             EXPECT_EQ(2, a.TrousersType);
             EXPECT_EQ(1, a.HasHat);
             EXPECT_EQ(0u, a.ObjectID);  // text gives 0
             const HumanFaceInfo& f = r.FaceAttributes;
             // Body and face use different word lists. The body accepts "Man" and "Male" as 1,
             // while the face accepts "Man" and gives 0 for "Male"; the next case shows the
             // opposite pairing.
             EXPECT_EQ(0, f.Sex);  // "Male" is no face word
             EXPECT_EQ(33, f.Age);
             // The unknown "Grin" still takes the third slot with number 0, so positions in
             // Feature match those in the JSON array.
             ASSERT_EQ(3u, f.FeatureNum);
             EXPECT_EQ(14, f.Feature[0]);
             EXPECT_EQ(2, f.Feature[1]);
             EXPECT_EQ(0, f.Feature[2]);
             EXPECT_EQ(1u, f.Complexion);
             EXPECT_EQ(5u, f.Beard);
             EXPECT_EQ(90, f.Attractive);
             EXPECT_EQ(17u, f.ObjectID);
         }},
        {"face sex Man, body sex Male, feature limits",
         message("", "HumanTrait",
                 R"({"HumanAttributes":{"Sex":"Male"},"FaceAttributes":{"Sex":"Man","Feature":)"
                     + repeat(R"("Happy")", 40) + "}}"),
         [](const HumanTraitEventInfo& r) {
             EXPECT_EQ(1, r.HumanAttributes.Sex);
             EXPECT_EQ(1, r.FaceAttributes.Sex);
             // 40 names are cut to 32, and slot 31 proves that the last one was written.
             EXPECT_EQ(32u, r.FaceAttributes.FeatureNum);
             EXPECT_EQ(11, r.FaceAttributes.Feature[31]);
         }},
        {"empty feature list",
         message("", "HumanTrait", R"({"FaceAttributes":{"Feature":[]}})"),
         [](const HumanTraitEventInfo& r) { EXPECT_TRUE(zero(r.FaceAttributes)); }},
    };
    run(cases, &fillHumanTrait);
}

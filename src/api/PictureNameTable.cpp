/*
 * Turns names the device sends, such as scene classes, colours and emotions, into fixed numbers by
 * a linear search over constant arrays. The JSON overload takes the text out of the value and
 * leaves the comparing to the raw-text overload. The arrays stay private to this source; the table
 * objects at the end wrap them and are what other code reaches through the header. Nothing changes
 * after construction, so lookups need no lock.
 */
#include "api/PictureNameTable.h"

#include <cstring>

#include "json/JsonAccess.h"

// The text needs no terminating NUL, because its length is given. "Gold" with length 4 gives 21
// from ColorTable; with length 3 it matches no entry and gives 0. In that table 0 is also the
// number of "Other", so the result alone does not tell "Other" from an unknown name.
int CPictureNameTable::lookup(const char* text, std::size_t length) const
{
    if (!text)
        return 0;
    for (std::size_t i = 0; i < m_count; ++i) {
        const char* name = m_entries[i].name;
        // The length test must come first: it keeps memcmp from reading past the end of a shorter
        // table name.
        if (std::strlen(name) == length && std::memcmp(name, text, length) == 0)
            return m_entries[i].value;
    }
    return 0;
}

int CPictureNameTable::lookup(const Json::Value& value) const
{
    const char* text = nullptr;
    std::size_t length = 0;
    if (!Orvane::JsonUtil::textOf(value, &text, &length))
        return 0;
    return lookup(text, length);
}

namespace {

// No name gives 24.
constexpr PictureName kSceneClasses[] = {
    {"VideoSynopsis", 1},     {"TrafficGate", 2},      {"ElectronicPolice", 3},
    {"SinglePtzParking", 4},  {"PtzParking", 5},       {"Traffic", 6},
    {"Normal", 7},            {"Prison", 8},           {"ATM", 9},
    {"MetroIVS", 10},         {"FaceDetection", 11},   {"FaceRecognition", 12},
    {"NumberStat", 13},       {"HeatMap", 14},         {"VideoDiagnosis", 15},
    {"VideoEnhance", 16},     {"SmokeFireDetect", 17}, {"VehicleAnalyse", 18},
    {"PersonFeature", 19},    {"SDFaceDetect", 20},    {"HeatMapPlan", 21},
    {"ATMFD", 22},            {"SCR", 23},             {"CourseRecord", 25},
    {"Highway", 26},          {"City", 27},            {"LeTrack", 28},
    {"ObjectStruct", 29},     {"Stereo", 30},          {"StereoPc", 31},
    {"HumanDetect", 32},      {"SDPedestrain", 33},    {"FaceAnalysis", 34},
    {"FaceAttribute", 35},    {"FacePicAnalyse", 36},  {"SDEP", 37},
    {"XRayDetect", 38},       {"ObjectDetect", 39},    {"CrowdDistriMap", 40},
    {"StereoBehavior", 41},   {"Indoor", 42},          {"SDTraffic", 43},
    {"FaceCompare", 44},      {"NumberStatPlan", 45},  {"TrafficPatrol", 46},
    {"Vehicle", 47},          {"ParkingSpace", 48},    {"IntelliCityManager", 49},
};

// "Sliver" is the device's spelling.
constexpr PictureName kColors[] = {
    {"White", 1},           {"Orange", 2},       {"Pink", 3},         {"Black", 4},
    {"Red", 5},             {"Yellow", 6},       {"Gray", 7},         {"Blue", 8},
    {"Green", 9},           {"Purple", 10},      {"Brown", 11},       {"Sliver", 12},
    {"Darkviolet", 13},     {"Maroon", 14},      {"Dimgray", 15},     {"Whitesmoke", 16},
    {"Darkorange", 17},     {"Mistyrose", 18},   {"Tomato", 19},      {"Olive", 20},
    {"Gold", 21},           {"Darkolivegreen", 22}, {"Chartreuse", 23}, {"Greenyellow", 24},
    {"Forestgreen", 25},    {"Seagreen", 26},    {"Deepskyblue", 27}, {"Cyan", 28},
    {"Other", 0},
};

constexpr PictureName kFaceFeatures[] = {
    {"WearGlasses", 1}, {"Smile", 2},      {"Anger", 3},      {"Sadness", 4},
    {"Disgust", 5},     {"Fear", 6},       {"Surprise", 7},   {"Neutral", 8},
    {"Laugh", 9},       {"NoGlasses", 10}, {"Happy", 11},     {"Confused", 12},
    {"Scream", 13},     {"SunGlasses", 14},
};

// Shares names with kFaceFeatures but not all numbers: "Happy" is 10 here and 11 there, "Scream"
// 12 and 13. One table cannot stand in for the other.
constexpr PictureName kEmotions[] = {
    {"Normal", 1},  {"Smile", 2},    {"Anger", 3},     {"Sadness", 4},
    {"Disgust", 5}, {"Fear", 6},     {"Surprise", 7},  {"Neutral", 8},
    {"Laugh", 9},   {"Happy", 10},   {"Confused", 11}, {"Scream", 12},
};

constexpr PictureName kCategories[] = {
    {"Tricycle", 1},            {"Motorcycle", 2},        {"Non-Motor", 3},
    {"Bicycle", 4},             {"DualTriWheelMotorcycle", 5}, {"LightMotorcycle", 6},
    {"EmbassyMotorcycle", 7},   {"MarginalMotorcycle", 8}, {"AreaoutMotorcycle", 9},
    {"ForeignMotorcycle", 10},  {"TrialMotorcycle", 11},  {"CoachMotorcycle", 12},
};

} // namespace

// The constructor deduces the entry count from the array, so a new entry needs no second change.
// Being constexpr with constant arguments, it also has the tables ready before any dynamic
// initialisation runs.
const CPictureNameTable SceneClassTable(kSceneClasses);
const CPictureNameTable ColorTable(kColors);
const CPictureNameTable FaceFeatureTable(kFaceFeatures);
const CPictureNameTable NonMotorEmotion(kEmotions);
const CPictureNameTable NonMotorCategory(kCategories);

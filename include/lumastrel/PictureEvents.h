#ifndef LUMASTREL_PICTUREEVENTS_H
#define LUMASTREL_PICTUREEVENTS_H

// The records of intelligent-picture events, handed to the application's
// PictureEventCallback (see Lumastrel.h) by pointer, one per event:
//
//   event type   record
//   0x117        FaceRecognitionEventInfo
//   0x1A         FaceDetectionEventInfo
//   0x17         TrafficJunctionEventInfo
//   0x215        HumanTraitEventInfo
//   0x2947       NonMotorDetectEventInfo
//
// A record is zero-filled before the event is decoded, so a field the device
// did not send (or sent with another JSON type) is 0. Texts always end with a
// zero byte. Arrays have a fixed capacity and a count beside them. Names
// (colours, classes, kinds) become small numbers; an unknown name gives 0.
// Every PictureSpan gives the place of one picture inside the buffer passed
// to the callback; the device's values are passed as they came, so check
// Offset + Length against the buffer's length before reading.
//
// The record and everything it points to belong to the library and are valid
// only during the callback. Records without pointers have a fixed byte layout
// (their sizes are checked below); FaceRecognitionEventInfo holds pointers
// and has the platform's natural layout.

#include <cstddef>
#include <cstdint>

// ---- Shared parts ----------------------------------------------------------

struct EventTime
{
    std::int32_t Year;
    std::int32_t Month;
    std::int32_t Day;
    std::int32_t Hour;
    std::int32_t Minute;
    std::int32_t Second;
};

// One picture inside the callback's buffer.
struct PictureSpan
{
    std::uint32_t Offset;
    std::uint32_t Length;
};

struct EventBoundingBox
{
    std::int32_t Box[4];
};

// One picture with the width and height the device reported.
struct SceneImageInfo
{
    std::uint32_t Offset;
    std::uint32_t Length;
    std::uint32_t Width;
    std::uint32_t Height;
    std::uint8_t Reserved[56];
};

// Face feature numbers (FaceRecognition, FaceDetection, HumanTrait).
enum FaceFeature
{
    FaceFeatureUnknown = 0,
    FaceFeatureWearGlasses = 1,
    FaceFeatureSmile = 2,
    FaceFeatureAnger = 3,
    FaceFeatureSadness = 4,
    FaceFeatureDisgust = 5,
    FaceFeatureFear = 6,
    FaceFeatureSurprise = 7,
    FaceFeatureNeutral = 8,
    FaceFeatureLaugh = 9,
    FaceFeatureNoGlasses = 10,
    FaceFeatureHappy = 11,
    FaceFeatureConfused = 12,
    FaceFeatureScream = 13,
    FaceFeatureSunGlasses = 14
};

// One detected object. The TrafficJunction record fills it for "Object" and
// "Vehicle"; the face records fill only the fields their events carry.
// MainColor packs three colour bytes, the first element lowest.
struct EventObject
{
    std::int32_t ObjectID;
    char ObjectType[128];
    std::uint8_t Reserved1[8];
    EventBoundingBox BoundingBox;
    std::uint8_t Reserved2[72];
    std::uint32_t MainColor;
    char Text[128];
    char Category[62];
    std::uint16_t CarLogoIndex;
    std::uint16_t SubBrand;
    std::uint8_t Reserved3[2];
    PictureSpan Image;
    std::uint8_t Reserved4[216];
    std::uint32_t RelativeID;
    std::uint8_t Reserved5[20];
    std::uint16_t BrandYear;
    std::uint8_t Reserved6[2];
};

// ---- FaceRecognition (0x117) ---------------------------------------------

struct PersonPicture
{
    PictureSpan Picture;
    std::uint8_t Reserved[20];
};

// A database person resembling the face.
struct FaceRecognitionCandidate
{
    std::uint8_t Reserved1[16];
    std::uint16_t BirthdayYear;
    std::uint8_t BirthdayMonth;
    std::uint8_t BirthdayDay;
    char ID[32];
    std::uint8_t Important;
    std::uint8_t Sex;  // 1 man, 2 woman
    std::uint16_t PictureNum;
    PersonPicture Pictures[48];
    std::uint8_t Type;             // 1 normal, 2 suspicion, 3 thief, 4 VIP, 5 fate check, 6 staff
    std::uint8_t CertificateType;  // 1 IC, 2 passport
    std::uint8_t Reserved2[2];
    char Province[64];
    char City[64];
    char PersonName[96];
    char Country[8];
    char* GroupID;    // null when absent
    char* GroupName;  // null when absent
    std::uint8_t Reserved3[4];
    std::uint8_t GroupIDLen;    // text length + 1, low 8 bits; 0 when absent
    std::uint8_t GroupNameLen;
    std::uint8_t Reserved4[6];
    std::uint8_t Similarity;
    std::uint8_t Reserved5[27];
    char Address[388];
};

struct FaceRecognitionEventInfo
{
    std::int32_t Channel;
    char Name[128];
    std::uint8_t Reserved1[4];
    EventTime Time;
    std::uint8_t Reserved2[12];
    EventObject Object;  // ObjectID and Image only
    std::uint32_t CandidateNum;
    FaceRecognitionCandidate Candidates[50];
    std::uint8_t Reserved3[432];
    std::uint32_t FaceSex;  // 1 man, 2 woman
    std::uint32_t FaceAge;
    std::uint32_t FaceFeatureNum;
    std::uint32_t FaceFeatures[32];  // FaceFeature numbers
    std::uint32_t FaceRace;
    std::uint32_t FaceEye;
    std::uint32_t FaceMouth;
    std::uint32_t FaceMask;
    std::uint32_t FaceBeard;
    std::uint8_t Reserved4[8];
    std::uint8_t FaceNation;  // 2 unless the device sent one
    std::uint8_t Reserved5[423];
};

// ---- FaceDetection (0x1A) ------------------------------------------------

// The face attributes are filled only when PictureType is 2.
struct FaceDetectionEventInfo
{
    std::int32_t Channel;
    char Name[128];
    std::uint8_t Reserved1[12];
    EventTime Time;
    std::uint8_t Reserved2[16];
    EventObject Object;  // ObjectID, and RelativeID with PictureType 2
    std::uint8_t Reserved3[3];
    std::uint8_t PictureType;
    std::uint8_t Reserved4[396];
    std::uint32_t Sex;  // 1 man, 2 woman
    std::uint32_t Age;
    std::uint32_t FeatureNum;
    std::uint32_t Features[456];  // FaceFeature numbers
    std::uint32_t Race;
    std::uint32_t Eye;
    std::uint32_t Mouth;
    std::uint32_t Mask;
    std::uint32_t Beard;
    std::uint8_t Reserved5[36];
    std::uint8_t Nation;  // 2 unless the device sent one
    std::uint8_t Reserved6[835];
};

// ---- NonMotorDetect (0x2947) ---------------------------------------------

// Emotion: 1 normal, 2 smile, 3 anger, 4 sadness, 5 disgust, 6 fear,
// 7 surprise, 8 neutral, 9 laugh, 10 happy, 11 confused, 12 scream.
// Category: 1 tricycle, 2 motorcycle, 3 non-motor, 4 bicycle, 5 dual/tri-wheel
// motorcycle, 6 light, 7 embassy, 8 marginal, 9 area-out, 10 foreign,
// 11 trial, 12 coach motorcycle. Colours: 1 white .. 28 cyan, 0 other.
// The rider fields are filled only when NumOfCycling is 1.
struct NonMotorDetectEventInfo
{
    std::int32_t Channel;
    std::int32_t EventID;
    char Name[128];
    std::uint8_t Reserved1[8];
    EventTime Time;
    std::uint8_t Reserved2[152];
    std::uint16_t Resolution[2];
    PictureSpan Image;
    std::uint8_t Reserved3[64];
    std::int32_t NumOfCycling;
    std::int32_t NonMotorColor;
    EventBoundingBox BoundingBox;
    std::int32_t Sex;  // 1 male, 2 female
    std::int32_t Age;
    std::int32_t Helmet;
    std::int32_t Call;
    std::int32_t Hat;
    std::int32_t Bag;
    std::int32_t CarrierBag;
    std::int32_t Umbrella;
    std::int32_t Glasses;
    std::int32_t Mask;  // 2 wear, 1 unwear
    std::int32_t Emotion;
    std::int32_t UpClothes;
    std::int32_t DownClothes;
    std::int32_t UpperBodyColor;
    std::int32_t LowerBodyColor;
    std::int32_t Category;
    std::uint8_t Reserved4[1028];
};

// ---- TrafficJunction (0x17) ----------------------------------------------

struct SeatInfo
{
    std::int32_t Enable;  // 1 for every seat the device listed
    std::int32_t Type;    // 1 main, 2 slave
    std::uint8_t Smoking;
    std::uint8_t Calling;
    std::uint8_t Reserved1[14];
    std::int32_t SafeBelt;  // 1 with, 2 without
    std::int32_t SunShade;  // 1 with, 2 without
    std::uint8_t Reserved2[24];
};

// One rider of a non-motor vehicle.
struct RiderInfo
{
    std::int32_t FeatureValid;
    std::int32_t Sex;  // 1 male, 2 female
    std::uint32_t Age;
    std::uint32_t Helmet;
    std::uint32_t Call;
    std::uint32_t Hat;
    std::uint32_t Bag;
    std::uint32_t CarrierBag;
    std::uint32_t Umbrella;
    std::uint32_t Glasses;
    std::uint32_t Mask;
    std::int32_t Emotion;
    std::uint32_t UpClothes;
    std::uint32_t DownClothes;
    std::int32_t UpperBodyColor;
    std::int32_t LowerBodyColor;
    std::int32_t HasFaceImage;
    PictureSpan FaceImage;
    std::uint8_t Reserved1[56];
    std::int32_t HasFaceAttributes;
    std::int32_t HasHumanImage;
    std::int32_t FaceSex;
    std::uint32_t FaceAge;
    std::uint32_t Complexion;
    std::uint32_t Eye;
    std::uint32_t Mouth;
    std::uint32_t FaceMask;
    std::uint32_t Beard;
    std::uint32_t Attractive;
    std::uint32_t Glass;
    std::int32_t FaceEmotion;
    EventBoundingBox FaceBoundingBox;
    std::uint32_t Nation;
    std::uint8_t Reserved2[68];
    PictureSpan HumanImage;
    std::uint8_t Reserved3[56];
    EventBoundingBox HumanRect;
    std::uint8_t Reserved4[232];
};

// A non-motor vehicle at the junction. RiderList holds the first
// NumOfCycling riders, at most 16.
struct NonMotorInfo
{
    std::uint32_t ObjectID;
    std::int32_t Category;
    EventBoundingBox BoundingBox;
    EventBoundingBox OriginalBoundingBox;
    std::int32_t MainColor[4];
    std::int32_t Color;
    std::int32_t HasImage;
    PictureSpan Image;
    std::uint8_t Reserved[780];
    std::uint32_t NumOfCycling;
    RiderInfo RiderList[16];
    SceneImageInfo SceneImage;
    SceneImageInfo FaceSceneImage;
    std::uint32_t NumOfFace;
};

struct TrafficJunctionEventInfo
{
    std::int32_t Channel;
    char Code[128];
    std::uint8_t Reserved1[12];
    EventTime Time;
    std::uint8_t Reserved2[16];
    EventObject Object;
    std::uint8_t Reserved3[104];
    EventObject Vehicle;
    std::uint8_t Reserved4[4];
    std::uint16_t Resolution[2];
    std::uint8_t Reserved5[468];
    std::int32_t TriggerType;
    std::uint8_t Reserved6[3844];
    SeatInfo Seat[8];
    std::int32_t NumOfAttachment;
    std::uint8_t Reserved7[320];
    std::int32_t NumOfAnnualInspection;
    std::uint8_t Reserved8[1228];
    char Country[20];
    std::int32_t HasNonMotor;
    NonMotorInfo NonMotor;
    std::uint8_t Reserved9[5996];
};

// ---- HumanTrait (0x215) --------------------------------------------------

struct HumanAttributesInfo
{
    std::int32_t CoatColor;
    std::int32_t CoatType;
    std::int32_t TrousersColor;
    std::int32_t TrousersType;
    std::int32_t HasHat;
    std::int32_t HasBag;
    std::uint8_t Reserved1[16];
    std::uint32_t ObjectID;
    std::int32_t Sex;  // 1 male, 2 female
    std::uint8_t Reserved2[108];
};

struct HumanFaceInfo
{
    std::int32_t Sex;  // 1 man, 2 woman
    std::int32_t Age;
    std::uint32_t FeatureNum;
    std::int32_t Feature[32];  // FaceFeature numbers
    std::uint32_t Complexion;
    std::uint32_t Eye;
    std::uint32_t Mouth;
    std::uint32_t Mask;
    std::uint32_t Beard;
    std::int32_t Attractive;
    std::uint8_t Reserved1[16];
    std::uint32_t ObjectID;
    std::uint8_t Reserved2[108];
};

// Class is a scene-class number (1 "VideoSynopsis" .. 49 "IntelliCityManager").
// DetectObject is the device's number plus one, 0 when it sent none.
struct HumanTraitEventInfo
{
    std::int32_t Channel;
    char Name[128];
    std::int32_t EventID;
    std::uint8_t Reserved1[8];
    EventTime Time;
    std::uint8_t Reserved2[16];
    std::int32_t Class;
    std::int32_t GroupID;
    std::int32_t CountInGroup;
    std::int32_t IndexInGroup;
    SceneImageInfo HumanImage;
    SceneImageInfo FaceImage;
    std::int32_t DetectObject;
    HumanAttributesInfo HumanAttributes;
    SceneImageInfo SceneImage;
    HumanFaceInfo FaceAttributes;
    SceneImageInfo FaceSceneImage;
    std::uint8_t Reserved3[292];
};

// ---- Layout ----------------------------------------------------------------

static_assert(sizeof(EventTime) == 24, "EventTime layout");
static_assert(sizeof(PictureSpan) == 8, "PictureSpan layout");
static_assert(sizeof(EventBoundingBox) == 16, "EventBoundingBox layout");
static_assert(sizeof(SceneImageInfo) == 72, "SceneImageInfo layout");
static_assert(sizeof(EventObject) == 680 && offsetof(EventObject, Image) == 428
                  && offsetof(EventObject, BrandYear) == 676,
              "EventObject layout");
static_assert(sizeof(PersonPicture) == 28, "PersonPicture layout");
static_assert(offsetof(FaceRecognitionCandidate, Pictures) == 56
                  && offsetof(FaceRecognitionCandidate, Country) == 1628,
              "FaceRecognitionCandidate layout");
static_assert(offsetof(FaceRecognitionEventInfo, Candidates) % alignof(FaceRecognitionCandidate) == 0
                  && offsetof(FaceRecognitionEventInfo, CandidateNum) == 852,
              "FaceRecognitionEventInfo layout");
static_assert(sizeof(FaceDetectionEventInfo) == 3992 && offsetof(FaceDetectionEventInfo, PictureType) == 867
                  && offsetof(FaceDetectionEventInfo, Nation) == 3156,
              "FaceDetectionEventInfo layout");
static_assert(sizeof(NonMotorDetectEventInfo) == 1512
                  && offsetof(NonMotorDetectEventInfo, Resolution) == 320
                  && offsetof(NonMotorDetectEventInfo, Category) == 480,
              "NonMotorDetectEventInfo layout");
static_assert(sizeof(SeatInfo) == 56 && offsetof(SeatInfo, SafeBelt) == 24, "SeatInfo layout");
static_assert(sizeof(RiderInfo) == 580 && offsetof(RiderInfo, HumanRect) == 332, "RiderInfo layout");
static_assert(sizeof(NonMotorInfo) == 10284 && offsetof(NonMotorInfo, RiderList) == 856,
              "NonMotorInfo layout");
static_assert(sizeof(TrafficJunctionEventInfo) == 24280
                  && offsetof(TrafficJunctionEventInfo, Vehicle) == 968
                  && offsetof(TrafficJunctionEventInfo, Seat) == 5972
                  && offsetof(TrafficJunctionEventInfo, NonMotor) == 8000,
              "TrafficJunctionEventInfo layout");
static_assert(sizeof(HumanAttributesInfo) == 156, "HumanAttributesInfo layout");
static_assert(sizeof(HumanFaceInfo) == 292, "HumanFaceInfo layout");
static_assert(sizeof(HumanTraitEventInfo) == 1232 && offsetof(HumanTraitEventInfo, FaceAttributes) == 576,
              "HumanTraitEventInfo layout");

#endif

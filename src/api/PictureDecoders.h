#ifndef ORVANE_API_PICTUREDECODERS_H
#define ORVANE_API_PICTUREDECODERS_H

// Decoding of one event of a picture notification into its record: the
// event is "params"."info"."Events"[index] of the message, its own members
// are under the event's "Data", the members shared by every event of the
// notification (channel, time, resolution) under "params"."info".
//
// Every fill function expects a zero-filled record. Nothing the device sends
// can make them fail: a member that is absent or of another JSON type leaves
// its field as it was, an unknown name gives 0, arrays stop at the record's
// capacity. JSON is read only through non-throwing accessors.

#include <cstddef>

#include <json/value.h>

#include "lumastrel/PictureEvents.h"

namespace PictureDecode {

// A signed or unsigned JSON integer within the signed 32-bit range (never a
// real such as 2.0, never a bool).
bool isInteger(const Json::Value& v);

// Scans text like sscanf with a pattern of "%d", blanks (any run of white
// space, also none) and literal characters; returns how many numbers were
// stored before the text stopped matching. Numbers too large for 32 bits keep
// their low 32 bits.
int scanNumbers(const char* text, std::size_t length, const char* pattern, int* out, int count);

// The time of the notification: six zeros unless "params"."info"."Time" is
// text holding "-", scanned as "%d-%d-%d %d:%d:%d".
void readTime(EventTime& time, const Json::Value& message);

void fillFaceRecognition(FaceRecognitionEventInfo& record, const Json::Value& message, unsigned index);
// Frees the candidates' group texts (the record itself is the caller's).
void freeFaceRecognition(FaceRecognitionEventInfo& record);
void fillFaceDetection(FaceDetectionEventInfo& record, const Json::Value& message, unsigned index);
void fillNonMotorDetect(NonMotorDetectEventInfo& record, const Json::Value& message, unsigned index);
void fillTrafficJunction(TrafficJunctionEventInfo& record, const Json::Value& message, unsigned index);
void fillHumanTrait(HumanTraitEventInfo& record, const Json::Value& message, unsigned index);

} // namespace PictureDecode

#endif

#ifndef LUMASTREL_LUMASTREL_H
#define LUMASTREL_LUMASTREL_H

// The application's interface of liblumastrel.so: the exported QVIX_
// functions with their handles, callbacks, delegates and records.
//
// Language: C++ only, C++11 or later (checked with g++ 12 and clang 14 at
// -std=c++11 to c++20). The exports have C linkage (plain symbol names) but
// take C++ types: delegates (class templates), a std::string*, JsonCpp
// values. Include this header alone: it brings lumastrel/Export.h,
// JsonWrapper.h, PictureEvents.h and lumastrel/infra/Function.h (the
// delegates); JsonCpp's headers must be on the include path. Link
// liblumastrel.so and JsonCpp (CMake: find_package(Lumastrel), target
// Lumastrel::lumastrel).
//
// Handles are the addresses of the library's objects (pointer-sized, 0 is
// no handle); a handle is valid from the export that returned it to the
// matching stop or logout. "user" values are pointer-sized and handed back
// unchanged as the last argument of the matching callback. Exports report
// failure by their result (0 or a null handle unless stated otherwise);
// none sets a last error (QVIX_GetLastError answers 0).
//
// Callbacks, all kinds alike unless their type below says otherwise:
// - They run on a library thread, never on the thread of an export call
//   (the device-data callbacks excepted): a network thread ("NetFramework")
//   for everything the network brings, a playback's delivery thread for its
//   data and position callbacks, the upgrade worker for upgrade progress, a
//   live play's reconnect thread for the notice of an open that could not
//   start.
// - They may call every export, the stop and logout of their own handle
//   included: the stop returns at once, nothing more of that object is
//   delivered, and the object is torn down on a library thread once the
//   callback has returned. A logout there returns 1 at once; the device's
//   logout follows after the callback. QVIX_Cleanup there returns 1 at once
//   and only schedules the release of the network threads for after the
//   callback; it belongs on the application's own thread, after the last
//   stop and logout, where it first waits for those deferred teardowns.
// - A stop or logout from another thread returns within about one running
//   callback's duration, drops what is queued, and once it returned no
//   callback of that object (or, for a logout, of that login) starts. It
//   waits only for a callback of that very object already running, never
//   for another object's callback: no library lock is held while a
//   callback runs.
// - Inside a callback, a stop or logout of another object waits for
//   nothing: none of that object's callbacks starts after it returned, one
//   already running on another thread finishes on its own (keep what it
//   uses until then). So callbacks of two objects may stop each other's
//   objects, or logins, at the same time.
// - They may block, but a network thread waits meanwhile, and with it the
//   connection the callback came from (see each type); hand long work to a
//   thread of your own.
// - Pointer arguments (frames, buffers, records, texts) are valid during
//   the call only: copy what you keep.

#include <cstdint>
#include <string>

#include <json/json.h>

// Delegates: Orvane::Infra::TFunction0 .. TFunction6, values built by the
// application (a free function, or a member function and its object); see
// "Making a callback value" below.
#include "infra/Function.h"
#include "lumastrel/Export.h"
#include "lumastrel/JsonWrapper.h"
#include "lumastrel/PictureEvents.h"

typedef std::intptr_t QVIX_HANDLE;  // login, live play, playback, download, talk, CGI, picture
typedef std::intptr_t QVIX_USER;    // caller's value handed back with callbacks

// ---- Records -------------------------------------------------------------

#pragma pack(push, 1)

// Calendar time of playback and download.
struct QVIX_TIME
{
    std::uint32_t year;
    std::uint32_t month;
    std::uint32_t day;
    std::uint32_t hour;
    std::uint32_t minute;
    std::uint32_t second;
};

// One record file of the device (playback and download).
struct QVIX_RECORDFILE_INFO
{
    std::uint32_t channel;
    char fileName[128];
    std::uint32_t sizeKB;
    QVIX_TIME startTime;
    QVIX_TIME endTime;
    std::uint8_t reserved[8];
    std::uint8_t recordType;  // set by the by-time download
    std::uint8_t reserved2[3];
};

// One entry of the surrounding Wi-Fi search report.
struct QVIX_WIFI_DEVICE_INFO
{
    char mac[40];
    std::int32_t linkQuality;
    std::int32_t enterTime[6];  // year, month, day, hour, minute, second
    std::uint8_t reserved1[12];
    std::int32_t leaveTime[6];
    std::uint8_t reserved2[12];
    std::int32_t searchedCount;
    char ssid[60];
    std::int32_t devType;         // 1 station, 2 access point, 0 other
    std::int32_t channel;
    std::int32_t authentication;  // 1 "OPEN" .. 12, 0 other
    std::int32_t encryption;      // 1 "NONE" .. 5 "TKIP+AES", 0 other
    char apMac[40];
    std::uint32_t apChannel;
    char apSsid[452];
};

// The surrounding Wi-Fi search report (message callback command 0x31C7).
struct QVIX_WIFI_SEARCH_INFO
{
    std::uint32_t count;
    QVIX_WIFI_DEVICE_INFO devices[1024];
    std::uint8_t reserved1[4];
    std::uint32_t periodUTC;
    std::int32_t deviceSum;
    std::int32_t curDeviceCount;
    std::uint8_t reserved2[1008];
};

#pragma pack(pop)

static_assert(sizeof(QVIX_TIME) == 24, "QVIX_TIME layout");
static_assert(sizeof(QVIX_RECORDFILE_INFO) == 196, "QVIX_RECORDFILE_INFO layout");
static_assert(sizeof(QVIX_WIFI_DEVICE_INFO) == 692, "QVIX_WIFI_DEVICE_INFO layout");
static_assert(sizeof(QVIX_WIFI_SEARCH_INFO) == 709636, "QVIX_WIFI_SEARCH_INFO layout");

// One person of the device's face-recognition database. Its first member
// must hold sizeof(QVIX_FACE_PERSON_INFO) (1680 where pointers are 32-bit).
struct QVIX_FACE_PERSON_INFO
{
    std::uint32_t structSize;
    std::uint32_t operation;  // 1 append, 3 modify
    std::uint8_t reserved1[16];
    std::uint16_t birthdayYear;
    std::uint8_t birthdayMonth;
    std::uint8_t birthdayDay;
    char id[32];
    std::uint8_t importance;
    std::uint8_t sex;  // 1 male, 2 female
    std::uint8_t reserved2[2];
    std::uint32_t pictureOffset;
    std::uint32_t pictureLength;
    std::uint16_t pictureWidth;
    std::uint16_t pictureHeight;
    std::uint8_t reserved3[1332];
    std::uint8_t personType;       // 0 unknown, 1 normal, 2 suspicion, 3 thief, 4 VIP, 5 fate check, 6 staff
    std::uint8_t certificateType;  // 1 IC, 2 passport
    std::uint8_t reserved4[2];
    char province[64];
    char city[64];
    char name[64];
    char uid[32];
    char country[3];
    std::uint8_t isCustomType;
    std::uint8_t reserved5[4];
    const char* groupId;    // may be null
    const char* groupName;  // may be null
    std::uint8_t reserved6[20];
    const unsigned char* picture;  // may be null
    std::int32_t pictureSize;
};

// ---- Plain callbacks -----------------------------------------------------

// Device messages (QVIX_SetDVRMessCallBack): command, login handle, buffer,
// its size, device address, a number, user. Commands: 0x31C7 Wi-Fi search
// report (a QVIX_WIFI_SEARCH_INFO, after QVIX_StartListenEx); 0x3002 talk
// audio flowing again, 0x3003 talk broken (login handle 0, empty buffer,
// the talk's address and port). Network thread: blocking delays the
// login's further messages and the device replies its exports wait for
// (or the talk's audio).
typedef int (*QVIX_MessCallBack)(int command, QVIX_HANDLE loginId, char* buffer,
                                 std::uint32_t bufferSize, const char* deviceAddress, int value,
                                 QVIX_USER user);

// Talk audio from the device: talk handle, bytes, length, 1, user. Network
// thread: blocking delays the talk's further audio; a stop of this talk
// from another thread waits for it, nothing else does.
typedef void (*QVIX_AudioDataCallBack)(QVIX_HANDLE talkHandle, const char* data,
                                       std::uint32_t length, int flag, QVIX_USER user);

// Picture events: subscription handle, event type (0x117 FaceRecognition,
// 0x1A FaceDetection, 0x17 TrafficJunction, 0x215 HumanTrait, 0x2947
// NonMotorDetect), event record (PictureEvents.h), pictures (the
// notification's attachment), their length, user, 0, 0. Network thread:
// blocking delays the login's further events and device replies; a stop
// of this subscription from another thread waits for it, nothing else
// does (live plays and other logins go on).
typedef int (*PictureEventCallback)(QVIX_HANDLE subscription, std::uint32_t eventType,
                                    void* eventInfo, const unsigned char* buffer,
                                    std::uint32_t bufferSize, QVIX_USER user, int reserved1,
                                    int reserved2);

// ---- Delegates -----------------------------------------------------------
//
// Making a callback value (any delegate type below; a default-constructed
// one is empty: no callback):
//   a free function with the type's signature:
//     QVIX_DataCallBack(&onData)
//   a member function and its object (the object must outlive the handle):
//     QVIX_DataCallBack(&Player::onData, &player)
//   a lambda without captures, turned into a plain function by '+' (a
//   lambda with captures cannot be a delegate: pass its state as the user
//   value or as the object of a member function):
//     QVIX_DataCallBack(+[](QVIX_HANDLE, int, int, const unsigned char*,
//                           std::uint32_t, QVIX_USER) -> int { return 1; })
// The plain callbacks above (QVIX_MessCallBack, QVIX_AudioDataCallBack,
// PictureEventCallback) take a free function or a lambda with '+' as they
// are: &onMessage, +[](...) { ... }.

// A stream was lost or could not start: login handle, the login's address
// text, its media port, reason, user. Live play: reason 0 (lost, refused by
// the device, or could not start) is followed by retries once a second until the
// stream plays again (the reconnect notice) or is stopped; a retry that
// fails may send it again. Reason 1 (the device refused the credentials):
// no retries; stop and open again. Playback and download send it with
// reason 1 only; their other failures end them (the end notice). Network
// thread (the reconnect thread for an open that could not start).
typedef Orvane::Infra::TFunction5<void, QVIX_HANDLE, const char*, std::uint32_t, int, QVIX_USER>
    QVIX_DisconnectCallBack;
// A lost live stream plays again, with its first frame: login handle, the
// login's address text, its media port, user. Network thread, after that
// frame's data callback.
typedef Orvane::Infra::TFunction4<void, QVIX_HANDLE, const char*, std::uint32_t, QVIX_USER>
    QVIX_ReconnectCallBack;
// Media data: play handle, 1 live / 0 playback, frame type ('I', 'P', 'B',
// 'J' JPEG video; 'A' audio; 'W', 'M' data), frame bytes (one own frame,
// layout below), size, user. Playback: non-zero takes the frame, 0 asks for
// it again in 10 ms; live play ignores the result.
// Live play: on the stream's network thread, one frame after the other;
// live plays of one device stream with one account (also from several
// logins) share one RTSP session, and their callbacks run in turn.
// Blocking, for any time, delays that stream only (with the plays sharing
// its session): its bytes wait unread in its socket, so the device's
// sending to it stalls over TCP (the device may drop frames or the
// connection) and over UDP what the socket's buffer cannot hold is lost
// (counted as loss); the library drops nothing of it and reads on from
// there once the callback returns. A stop of this play (or a logout of its
// login) from another thread waits for the running callback; a stop of any
// other object, or a logout of another login, never does. Streams share
// receive threads: those beside a callback that blocks move to another
// thread within about 50 ms of its start and go on at their full rate. Keep
// the callback short; hand heavy work such as decoding to a thread of your
// own.
// Playback: on its delivery thread, frames as fast as they are taken (not
// paced by their times); blocking delays that playback only (the device is
// paused while 250 frames wait).
typedef Orvane::Infra::TFunction6<int, QVIX_HANDLE, int, int, const unsigned char*, std::uint32_t,
                                  QVIX_USER>
    QVIX_DataCallBack;
// Playback or by-file download position: handle (of a download: its inner
// playback's, not the download handle), total, done, user. By file: total
// is the record's sizeKB, done the KB taken so far (bytes / 1024); by time:
// total is the seconds of the condition's ranges, done the count of new
// video-frame seconds in them. The end notice, once: done = 0xFFFFFFFF
// (total sizeKB by file, 0 by time), at the end of the recording or when a
// stop ends it. On the playback's delivery thread.
typedef Orvane::Infra::TFunction4<void, QVIX_HANDLE, std::uint32_t, std::uint32_t, QVIX_USER>
    QVIX_PosCallBack;
// By-time download position: inner playback handle, total, done (as by
// time above), 0, the record (channel, times and record type set), user.
typedef Orvane::Infra::TFunction6<void, QVIX_HANDLE, std::uint32_t, std::uint32_t, int,
                                  QVIX_RECORDFILE_INFO, QVIX_USER>
    QVIX_TimeDownloadPosCallBack;
// CGI/HTTP answers: CGI handle, status (200 data, 1 failure text, other HTTP
// codes), progress, bytes, length, user. Network thread: blocking delays
// the request's further answer.
typedef Orvane::Infra::TFunction6<void, QVIX_HANDLE, int, double, const char*, int, QVIX_USER>
    QVIX_CGIDataCallBack;
// Heat-map push stream: client handle, bytes (status text or data block),
// length, description (compact JSON, or null), user. Network thread:
// blocking delays the stream's further blocks.
typedef Orvane::Infra::TFunction5<void, QVIX_HANDLE, const char*, std::uint32_t, const char*,
                                  QVIX_USER>
    QVIX_HeatMapCGICallBack;
// Device data and files (heat maps, temperature correction): bytes, size,
// text, user. Called on the caller's thread before the export returns.
typedef Orvane::Infra::TFunction4<void, const unsigned char*, std::uint32_t, const char*, QVIX_USER>
    QVIX_DeviceDataCallBack;
// Firmware upgrade: state text ("Succeeded", a failure state, or progress),
// progress, user. On the upgrade worker: blocking delays the upgrade.
typedef Orvane::Infra::TFunction3<void, const char*, std::uint32_t, QVIX_USER>
    QVIX_UpgradeCallBack;

// ---- Own frames (the data callback's bytes) --------------------------------
//
// Every multi-byte field is little-endian. A frame is: 24-byte header,
// extension items (header byte 22 bytes long), payload, 8-byte trailer.
//
//   0..3    "OVAV"
//   4       frame type: 0xFD I, 0xFC P, 0xFE B, 0xFB JPEG, 0xF0 audio,
//           0xF1 data
//   5       sub type (of data frames: their kind);  6  channel;  7  reserved
//   8..11   sequence number
//   12..15  total length (header, items, payload, trailer)
//   16..19  time, UTC, to the second: bits 31-26 year - 2000, 25-22 month,
//           21-17 day, 16-12 hour, 11-6 minute, 5-0 second (the device's
//           time where its stream carries one, else the time of receipt)
//   20..21  time stamp: the stream's clock in milliseconds, modulo 65536
//   22      length of the extension items
//   23      check byte: sum of bytes 0..22, modulo 256
//   items   tag byte first; length by tag (0xB1: its byte 1 gives it)
//   payload from byte 24 + byte 22 to the trailer
//   trailer "ovav", then the total length again
//
// Items (byte n is counted from the tag):
//   0x81 (4, I and JPEG frames)  2: video encode type, 3: frames a second
//   0x80 (4, I and JPEG)  picture size when width and height are multiples
//        of 8 below 2048: 2: width / 8, 3: height / 8; 1: 1 field-coded
//   0x82 (8, I and JPEG)  picture size otherwise: 4..5 width, 6..7 height;
//        1 as in 0x80
//   0x83 (4, audio)  1: channels, 2: audio encode type, 3: sample rate code
//   0x96 (4, audio)  1: audio tracks of the stream, 2: this one's index
//   0x88 (8)  1..4: the payload's sum of 32-bit words (a short tail fills
//        the low bytes of the last), modulo 2^32
//   0xA0, 0xA1 (4), 0xB1: other information; skip
// P and B frames carry no 0x81 item: the last I frame's codec and size
// hold. Skip to the payload by byte 22 rather than by walking the items.
//
// Video encode types: 1 MPEG-4, 2 H.264, 5 MJPEG, 12 H.265 (H.264 and
// H.265 payloads are NAL units, each behind 00 00 00 01).
// Audio encode types, by how the SDP encoding name starts (any case): 10
// G.711 mu-law ("PCMU", "G.711U", "G.711Mu"), 14 G.711 A-law ("PCMA",
// "G.711A"), 16 PCM ("L16", "PCM"), 26 AAC ("MPEG4-GENERIC"; payload in ADTS
// frames), 31 MPEG audio ("MPA"; 33 when layer 3), 32 "vorbis", 7 "G711",
// 8 "G729", 9 "ADPCM", 11 "G721", 12 "PCM8_VWIS", 13 "MS_ADPCM", 25
// "G723.1", 27 to 30 "G726-40", "-32", "-24", "-16", 34 "G7221". Any other
// name gives 10: MP4A-LATM audio arrives as 10 (G.711 mu-law).
// Sample rate codes: 1 4000, 2 8000, 3 11025, 4 16000, 5 20000, 6 22050,
// 7 32000, 8 44100, 9 48000, 10 96000, 11 128000, 12 192000, 13 64000 Hz.
// A device that sends its own frames (play type 5) sets these fields itself.

// ---- Exports -------------------------------------------------------------

// Library. Every QVIX_Init (1, or 0 when the network threads cannot start)
// is matched by one QVIX_Cleanup (1). An earlier match keeps everything. The
// last match first stops every handle still open and logs out every login,
// as their stop and logout exports would (pictures, CGI requests, talks,
// downloads, playbacks, live plays, then the logins, each device told), and
// then ends the network threads; the handles are gone. Inside a library
// callback QVIX_Cleanup does the same, except that the network threads go
// only after that callback has returned.
//
// Before QVIX_Init, and after its last QVIX_Cleanup, every export refuses
// at once with its failure value and one warning "... called before
// QVIX_Init": no socket, no thread, nothing kept (QVIX_LoginEx gives
// *error 3; QVIX_StopPlayBack and QVIX_Cleanup answer their 1). Working
// without QVIX_Init: QVIX_AES_Encrypt, QVIX_AES_Decrypt, the JSON wrapper
// classes (JsonWrapper.h) and the exports kept for compatibility
// (QVIX_GetLastError, QVIX_SetNetworkParam, InitSvrModule, QVIX_AudioDec,
// QVIX_RecordStart ...), which do nothing.
LUMA_API int QVIX_Init();
LUMA_API int QVIX_Cleanup();
LUMA_API void QVIX_SetNetworkParam(std::intptr_t unused);
LUMA_API void InitSvrModule(std::intptr_t unused);
LUMA_API int QVIX_GetLastError();  // always 0

// Login; blocks until the device answered or the login failed on the port
// and then once more on port 5000.
// A login whose connection is lost (the device restarts, the network
// fails) stays a valid handle. No callback tells of it: the disconnect and
// reconnect notices (QVIX_DisconnectCallBack, QVIX_ReconnectCallBack) are
// those of the live plays, which have connections of their own and go on. While the device is gone every device
// service (QVIX_SyncRequest, ...) fails (0 or false) after one try to log
// in again: on the port given here, then on port 5000, in that order each
// time (port 5000 first when the first login got in only there). It fails
// at once when the device refuses the connection, after at most 5 s per
// port when nothing answers. Nothing retries between calls. The first call
// after the device is back logs in again and succeeds. Event listening and
// picture subscriptions are not renewed by that login: subscribe again
// (QVIX_StartListenEx, QVIX_RealLoadPictureEx) once a call succeeds again.
// address: IPv4, IPv6 (bare or in brackets) or a host name; a name is
//   resolved at login, and media streams use its address from then on.
//   Null, empty or the unspecified address (0.0.0.0, ::) is refused:
//   *error -1, nothing sent.
// port: the device's RPC port, 0 to 65535 (above: refused, *error 3,
//   nothing sent). userName, password: cut at 127 bytes.
// loginType: 0 the device's own account, 1 and 2 central-management logins,
//   3 LDAP, 4 Active Directory, 5 loopback. unused1, unused2: not read.
// mediaPort: the RTSP port of live play, playback, download and talk (0:
//   554), at most 65535 (above: refused, *error 3); customer information
//   {"info":{"StreamEncrypted":true,"rtspPort":N}} replaces it (N above
//   65535 or negative: QVIX_SetCustomerInfo refuses the text, false, and
//   the information of before stays).
// error (may be null): 0 success, -1 null address, 10 reply code 486,
//   1 "PasswordNotValid", 2 "UserNotValidt", 5 "HasBeenLocked",
//   6 "InBlackList", 3 any other failure (unreachable, a name that does not
//   resolve).
LUMA_API QVIX_HANDLE QVIX_LoginEx(const char* address, std::uint32_t port, const char* userName,
                                  const char* password, std::intptr_t unused1,
                                  std::uint32_t loginType, std::intptr_t unused2,
                                  std::uint32_t mediaPort, int* error);
// 1 when the login was listed (also from inside a callback, where the
// device's logout follows after it); 0 for a login never returned, already
// logged out, or ended by the last QVIX_Cleanup. The login's live plays end
// with it; its playbacks, downloads, talks, CGI requests and picture
// subscriptions stay until their own stop.
LUMA_API int QVIX_Logout(QVIX_HANDLE loginId);
LUMA_API int QVIX_SetDisconnectCallBack(QVIX_HANDLE loginId, QVIX_DisconnectCallBack callback,
                                        QVIX_USER user);
LUMA_API int QVIX_SetAutoReconnect(QVIX_HANDLE loginId, QVIX_ReconnectCallBack callback,
                                   QVIX_USER user);
LUMA_API int QVIX_SetDVRMessCallBack(QVIX_HANDLE loginId, QVIX_MessCallBack callback,
                                     QVIX_USER user);
LUMA_API bool QVIX_SetCustomerInfo(QVIX_HANDLE loginId, const char* customerInfo);

// Events. Both answer 1 whenever the login is listed, whatever the device
// answers; 0 for a login that is not.
LUMA_API int QVIX_StartListenEx(QVIX_HANDLE loginId);
LUMA_API int QVIX_StopListen(QVIX_HANDLE loginId);

// Live play.
// channel: the device's channel, from 0, at most 0x7FFFFFFE (the URL
//   carries it from 1 as a signed 32-bit number). stream: 0 main, 1 to 6
//   extra streams. Others are refused (0, a warning naming the argument,
//   nothing sent).
// playType: 0 (and any value not listed) RTP inside the RTSP connection;
//   4 RTP over UDP; 3 multicast; 5 multicast of the device's own frames;
//   6 inside the RTSP connection on port 554 (socket type from the customer
//   information's "SetSocketType").
// Answers the handle even when the stream cannot start: failures arrive as
// the disconnect notice (QVIX_DisconnectCallBack), never as a result or a
// last error. The same channel, stream and transport give the same handle
// again: it keeps its first data callback and takes the new user value.
LUMA_API QVIX_HANDLE QVIX_RealPlayEx(QVIX_HANDLE loginId, std::uint32_t channel,
                                     QVIX_DataCallBack callback, QVIX_USER user,
                                     std::uint32_t stream, std::uint32_t playType);
// 1 when the stream was playing and is now stopped (the device is told
// when it was the stream's last player); 0 when the login or the handle is
// not listed (also a second stop of it), and when the stream was not
// playing (an open that could not start, a reconnect under way). The handle
// is gone either way; the same open may give it again.
LUMA_API int QVIX_StopRealPlayEx(QVIX_HANDLE loginId, QVIX_HANDLE playHandle);
// level 1 fluency, 4 default, 5 real time; other levels keep the setting.
// It holds for the login's later live plays too.
LUMA_API int QVIX_AdjustFluency(QVIX_HANDLE loginId, QVIX_HANDLE playHandle, int level);
// Bytes of the frames handed to the data callback (whole own frames, as its
// size argument counts them) since the previous query of that live play or
// playback; a playback counts the frames taken. 0 for other handles.
LUMA_API std::uint32_t QVIX_GetStatiscFlux(QVIX_HANDLE loginId, QVIX_HANDLE playHandle);

// Playback. Nothing plays until the first QVIX_SeekPlayBack, which starts
// the stream: 1, or 0 when the stream cannot start.
//
// The end rule (playback and download): the stream ends at the first frame
// whose time is later than the end (the record's endTime by file, endTime
// by time; both read as this computer's local time); that frame and what
// follows are not delivered, and the end notice follows. A frame's time is
// the time its stream carries for it (the device's clock), or the time it
// was received when the stream carries none. The end of the device's
// stream ends it too.
//
// By time: channel from 0, at most 0x7FFFFFFE (others refused, 0). The
// device is asked for the main stream of channel from startTime to endTime.
// condition (JSON text; empty, null or not JSON: none) only selects what the
// device is asked for and sizes the progress; it never widens the range:
//   {"StartTime":"2024-01-02 03:04:05","EndTime":"2024-01-02 03:05:05",
//    "Events":["Alarm"]}
//     a range (both texts "YYYY-MM-DD hh:mm:ss"): the position callback's
//     total is its seconds within startTime..endTime, both ends counted;
//     the first entry of "Events" (or, without "Events", of "Flags") goes
//     to the device as the kind of recording asked for. Without both
//     "StartTime" and "EndTime" the object is not read.
//   [{...}, {...}]
//     several: the totals of their ranges add up; each element's first
//     "Events" entry (else its first "Flags" entry) is asked for once.
// Without a range the total is 0: the position callback gets only the end
// notice.
LUMA_API QVIX_HANDLE QVIX_PlayBackByRecordFileEx(QVIX_HANDLE loginId,
                                                 const QVIX_RECORDFILE_INFO* recordFile,
                                                 std::intptr_t unused, QVIX_PosCallBack posCallback,
                                                 QVIX_USER posUser, QVIX_DataCallBack dataCallback,
                                                 QVIX_USER dataUser);
LUMA_API QVIX_HANDLE QVIX_PlayBackByTimeEx(QVIX_HANDLE loginId, std::uint32_t channel,
                                           const QVIX_TIME* startTime, const QVIX_TIME* endTime,
                                           const char* condition, std::intptr_t unused,
                                           QVIX_PosCallBack posCallback, QVIX_USER posUser,
                                           QVIX_DataCallBack dataCallback, QVIX_USER dataUser);
// Plays from offsetBytes into the recording or, when that is 0xFFFFFFFF,
// from offsetTime seconds into it (both 0xFFFFFFFF: 0); sets speed 2.
// QVIX_FastPlayBack: speed, at least 2.
LUMA_API int QVIX_SeekPlayBack(QVIX_HANDLE playHandle, std::uint32_t offsetTime,
                               std::uint32_t offsetBytes);
LUMA_API int QVIX_FastPlayBack(QVIX_HANDLE playHandle, float speed);
// Always 1 (also for a handle not listed); a listed handle is stopped (the
// device is told) and freed, and no callback of it starts once it returned.
LUMA_API int QVIX_StopPlayBack(QVIX_HANDLE playHandle);

// Download: the frames' bytes as they came, one after the other, into
// targetPath (cut at 255 bytes). The download starts at once; no handle when
// it cannot start. By time: channel, condition and the end rule as for
// QVIX_PlayBackByTimeEx.
LUMA_API QVIX_HANDLE QVIX_DownloadByRecordFile(QVIX_HANDLE loginId,
                                               const QVIX_RECORDFILE_INFO* recordFile,
                                               const char* targetPath, QVIX_PosCallBack callback,
                                               QVIX_USER user);
LUMA_API QVIX_HANDLE QVIX_DownloadByTime(QVIX_HANDLE loginId, std::uint32_t channel,
                                         std::uint32_t recordType, const QVIX_TIME* startTime,
                                         const QVIX_TIME* endTime, const char* condition,
                                         const char* targetPath,
                                         QVIX_TimeDownloadPosCallBack callback, QVIX_USER user);
// By file: total the record's sizeKB, done the KB written (bytes / 1024),
// 0xFFFFFFFF after the end. By time: 0 and 0 (its progress goes to its
// position callback only).
LUMA_API int QVIX_GetDownloadPos(QVIX_HANDLE downloadHandle, std::uint32_t* total,
                                 std::uint32_t* done);
// 1 when the handle was listed (stopped, the device told, the object and
// its file closed); 0 when not (also a second stop).
LUMA_API int QVIX_StopDownload(QVIX_HANDLE downloadHandle);

// Talk

// 0 when the talk cannot start at once (unknown login, a TLS connection to
// the media port refused). A connection that fails later, and every later
// break, is reported to the message callback as 0x3003 and retried once a
// second; 0x3002 when audio flows again.
LUMA_API QVIX_HANDLE QVIX_StartTalkEx(QVIX_HANDLE loginId, std::intptr_t unused,
                                      QVIX_AudioDataCallBack callback, QVIX_USER user);
LUMA_API int QVIX_TalkSendData(QVIX_HANDLE talkHandle, const char* data, std::uint32_t length);
// 1 when the handle was listed (the talk ends and is freed once no call of
// it runs); 0 when not (also a second stop).
LUMA_API int QVIX_StopTalkEx(QVIX_HANDLE talkHandle);

// Device services

// Sends the request (a JSON object as text) and waits up to 5 s. The reply
// (also a device's error reply, with result 0) is copied in the RPC wire form:
// "{ " ... " : " ... ", " ... " }", members in name order, one final "\n".
// At most replySize - 1 bytes are written; the bytes after a shorter text are
// zeroed up to replySize - 1. The last byte of the buffer is never written,
// so a reply that fills the buffer is NOT NUL-terminated: clear the buffer
// first, or check its last byte. replySize 0 writes nothing.
LUMA_API int QVIX_SyncRequest(QVIX_HANDLE loginId, const char* request, char* reply,
                              std::uint32_t replySize);

// The picture buffer of QVIX_GetBmpDataByJ7 must hold this many bytes (1 MiB,
// e.g. a 24-bit BMP of 640 x 512 with its header). A larger device picture is
// refused (result 0), never cut.
#define QVIX_BMP_BUFFER_SIZE 1048576u
// Heat-map picture of a time range: *width and *height are written once the
// device answered; the picture (at most QVIX_BMP_BUFFER_SIZE bytes) is copied
// into picture.
LUMA_API int QVIX_GetBmpDataByJ7(QVIX_HANDLE loginId, const char* startTime, const char* endTime,
                                 int planId, unsigned char* picture, std::uint32_t* width,
                                 std::uint32_t* height);
// The backup gain map: its byte count, or 0 (also when the device's length is
// negative, above bufferSize or above the data it sent, or fileNameSize is
// below 64). fileName receives the device's file name, NUL-terminated.
LUMA_API int QVIX_GetBackupGainMap(QVIX_HANDLE loginId, int channel, char* buffer, int bufferSize,
                                   char* fileName, int fileNameSize);
// The thermal sensor's raw data: its byte count; 0 when the data does not fit
// (or its length is negative or above the data sent), with *width and
// *height unwritten; -1 when the request failed.
LUMA_API int QVIX_GetNucRawData(QVIX_HANDLE loginId, int channel, int dataType, char* buffer,
                                int bufferSize, int* width, int* height);
LUMA_API int QVIX_GetHeatMapsDirectly(QVIX_HANDLE loginId, int channel,
                                      QVIX_DeviceDataCallBack callback, QVIX_USER user);
LUMA_API int QVIX_TemperCorrection(QVIX_HANDLE loginId, int manner,
                                   QVIX_DeviceDataCallBack callback, QVIX_USER user);

// CGI and HTTP
LUMA_API QVIX_HANDLE QVIX_GetHeatmapByCGI(QVIX_HANDLE loginId, const char* session,
                                          QVIX_HeatMapCGICallBack callback, QVIX_USER user);
LUMA_API QVIX_HANDLE QVIX_SendCGIRequest(QVIX_HANDLE loginId, const char* url,
                                         QVIX_CGIDataCallBack callback, QVIX_USER user);
LUMA_API QVIX_HANDLE QVIX_SendHttpRequest(QVIX_HANDLE loginId, const char* url,
                                          const char* session, QVIX_CGIDataCallBack callback,
                                          QVIX_USER user);
LUMA_API QVIX_HANDLE QVIX_PostHttpRequest(QVIX_HANDLE loginId, const char* url,
                                          const char* fileName, const char* body,
                                          std::uint32_t bodyLength, const char* session,
                                          QVIX_CGIDataCallBack callback, QVIX_USER user);
// 1 when the handle was listed (the request is closed); 0 when not (also a
// second stop). unused is not read.
LUMA_API int QVIX_StopCGIRequest(std::intptr_t unused, QVIX_HANDLE cgiHandle);

// Firmware upgrade
LUMA_API int QVIX_UpgraderOnline(QVIX_HANDLE loginId, const char* firmwarePath,
                                 QVIX_UpgradeCallBack callback, QVIX_USER user);
// 1 whenever the login is listed, once a running upgrade has been
// cancelled and its worker has ended; 0 for a login that is not.
LUMA_API int QVIX_StopUpgrader(QVIX_HANDLE loginId);
LUMA_API int QVIX_GetStateUpgradeEx(QVIX_HANDLE loginId, std::string* state,
                                    std::uint32_t* progress);

// Face database and files. The person record's structSize must be
// sizeof(QVIX_FACE_PERSON_INFO) (otherwise 0); result must not be null and is
// not written. Answers 1 when the device accepted, its error code when it
// refused with one, else 0. Paths of 260 bytes or longer are refused; a
// local file that cannot be opened is refused before anything is sent.
LUMA_API int QVIX_OperateFaceRecognitionDB(QVIX_HANDLE loginId, const QVIX_FACE_PERSON_INFO* person,
                                           void* result, std::intptr_t unused);
LUMA_API int QVIX_UploadFile(QVIX_HANDLE loginId, const char* localPath, const char* devicePath,
                             const char* deviceFileName);
LUMA_API int QVIX_DownloadFile(QVIX_HANDLE loginId, const char* deviceDirectory,
                               const char* localPath, const char* deviceFileName);

// Pictures
LUMA_API QVIX_HANDLE QVIX_RealLoadPictureEx(QVIX_HANDLE loginId, int channel, std::intptr_t unused1,
                                            int needData, PictureEventCallback callback,
                                            QVIX_USER user, std::intptr_t unused2);
// 1 when the handle was listed and the device took the unsubscription (or
// the login is gone already); 0 when the handle is not listed (also a
// second stop) or the device refused it; the handle is gone either way.
LUMA_API int QVIX_StopLoadPic(QVIX_HANDLE pictureHandle);

// Base64 and AES. QVIX_Trans2base24Data writes the standard Base64 text and
// a NUL: output must hold 4 x ceil(inputLength / 3) + 1 bytes. The AES exports
// run AES-ECB with the key text up to its NUL (cut or zero-filled to
// keyBits / 8 bytes; keyBits 128, 192 or 256), a partial last block
// zero-filled, no padding removed; they answer the 16 x ceil(inputLength / 16)
// bytes written, or 0 (nothing written) when outputSize is too small.
LUMA_API int QVIX_Trans2base24Data(QVIX_HANDLE loginId, char* output, const unsigned char* input,
                                   int inputLength);
LUMA_API int QVIX_AES_Encrypt(const char* key, int keyBits, std::intptr_t unused,
                              const unsigned char* input, int inputLength, unsigned char* output,
                              std::uint32_t outputSize);
LUMA_API int QVIX_AES_Decrypt(const char* key, int keyBits, std::intptr_t unused,
                              const unsigned char* input, int inputLength, unsigned char* output,
                              std::uint32_t outputSize);

// Kept for compatibility; they do nothing.
LUMA_API int QVIX_RecordStart();
LUMA_API int QVIX_RecordStop();
LUMA_API int QVIX_SetDeviceMode(std::intptr_t, std::intptr_t, std::intptr_t);
LUMA_API int QVIX_QueryDevState(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t,
                                std::intptr_t, std::intptr_t);
LUMA_API int QVIX_QuerySystemInfo(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t,
                                  std::intptr_t, std::intptr_t);
LUMA_API int QVIX_GetDevConfig(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t,
                               std::intptr_t, std::intptr_t, std::intptr_t);
LUMA_API void QVIX_AudioDec(std::intptr_t, std::intptr_t);

#endif

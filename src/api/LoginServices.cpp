// The login's device services over RPC: raw requests, thermography data,
// the face database and file transfer. Each sends one request over the
// session (CJ7Server::invoke) and hands the answer back to the caller.

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <sys/stat.h>

#include <json/reader.h>
#include <json/writer.h>

#include "api/CallbackGate.h"
#include "api/J7Server.h"
#include "api/Login.h"
#include "infra/File.h"
#include "infra/Guard.h"
#include "infra/Log.h"
#include "json/JsonAccess.h"
#include "json/WireWriter.h"
#include "memory/Packet.h"
#include "rpcframework/common/RPCPacketHeader.h"

using Orvane::Infra::CGuard;
using Orvane::J7Adaptor::CJ7Server;
using Orvane::Memory::CPacket;
namespace JsonUtil = Orvane::JsonUtil;

namespace {

const unsigned kServiceCountdown = 20;  // 10 s
const unsigned kSyncCountdown = 10;     // 5 s
const unsigned kFileCountdown = 6;      // about 3 s after the send
const std::size_t kMaxPath = 260;       // a path of this length or longer is refused

// A member under "params" (or deeper), null when any level is missing.
const Json::Value& param(const Json::Value& reply, const char* name)
{
    return JsonUtil::member(JsonUtil::member(reply, "params"), name);
}

// An integer member's value (signed or unsigned), 0 for any other kind.
// 64 bits wide, so a length of 2^31 or more stays positive and a negative
// one stays negative.
long long integerOf(const Json::Value& v)
{
    if (!JsonUtil::isInteger(v))
        return 0;
    if (v.type() == Json::uintValue) {
        const Json::LargestUInt u = v.asLargestUInt();
        return u > static_cast<Json::LargestUInt>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(u);
    }
    return JsonUtil::toInt64(v);
}

std::uint32_t unsignedOf(const Json::Value& v)
{
    return JsonUtil::isInteger(v) ? JsonUtil::toUInt32(v) : 0;
}

std::size_t attachmentSize(const CPacket& packet)
{
    return packet.valid() ? packet.size() : 0;
}

// The reply in the wire form (final "\n" included), cut to size - 1 bytes;
// the bytes after a shorter text are zeroed up to size - 1. The last byte
// of the buffer is never written, so a full buffer is not NUL-terminated.
void copyReply(const Json::Value& reply, char* buffer, std::uint32_t size)
{
    if (size == 0)
        return;
    std::string text;
    JsonUtil::writeWire(reply, text);
    const std::size_t room = static_cast<std::size_t>(size) - 1;
    const std::size_t n = std::min(text.size(), room);
    std::memcpy(buffer, text.data(), n);
    std::memset(buffer + n, 0, room - n);
}

bool isText(const char* text)
{
    return text && *text;
}

bool pathFits(const char* path)
{
    return ::strnlen(path, kMaxPath) < kMaxPath;
}

// A fixed-size text field: its bytes up to the first NUL within size.
std::string fieldText(const char* field, std::size_t size)
{
    return std::string(field, ::strnlen(field, size));
}

// The cached instance number of a device service, fetched when the cache is
// 0; a failed fetch leaves it 0 (the request that follows is still sent).
int serviceInstance(CJ7Server* session, const char* factoryMethod, int& cache)
{
    if (cache != 0)
        return cache;
    Json::Value request;
    request["method"] = factoryMethod;
    request["params"] = 0;
    Json::Value reply;
    if (!session->invoke(request, reply, kServiceCountdown)) {
        cache = 0;
        return 0;
    }
    const Json::Value& result = JsonUtil::member(reply, "result");
    cache = result.isNull() ? 0 : JsonUtil::toInt32(result);
    return cache;
}

const char* personTypeName(unsigned type)
{
    static const char* const names[] = {"Unknown", "Normal", "Suspicion", "Thief",
                                        "VIP",     "FateCheck", "Staff"};
    return type < sizeof(names) / sizeof(names[0]) ? names[type] : "Unknown";
}

Json::Value personMembers(const QVIX_FACE_PERSON_INFO& p)
{
    Json::Value person(Json::objectValue);
    char birthday[32];
    std::snprintf(birthday, sizeof(birthday), "%d-%d-%d", p.birthdayYear, p.birthdayMonth,
                  p.birthdayDay);
    person["Birthday"] = birthday;
    person["ID"] = fieldText(p.id, sizeof(p.id));
    person["Important"] = static_cast<int>(p.importance);
    person["Sex"] = p.sex == 1 ? "Male" : p.sex == 2 ? "Female" : "Unknown";
    if (p.picture && p.pictureSize > 0) {
        Json::Value image(Json::objectValue);
        image["Offset"] = Json::UInt(p.pictureOffset);
        image["Length"] = Json::UInt(p.pictureLength);
        image["Width"] = static_cast<int>(p.pictureWidth);
        image["Height"] = static_cast<int>(p.pictureHeight);
        image["IsDetected"] = 0;
        person["Image"].append(image);
    }
    person["Type"] = personTypeName(p.personType);
    person["CertificateType"] =
        p.certificateType == 1 ? "IC" : p.certificateType == 2 ? "Passport" : "Unknown";
    person["Province"] = fieldText(p.province, sizeof(p.province));
    person["City"] = fieldText(p.city, sizeof(p.city));
    person["Name"] = fieldText(p.name, sizeof(p.name));
    person["UID"] = fieldText(p.uid, sizeof(p.uid));
    person["Country"] = fieldText(p.country, sizeof(p.country));
    person["IsCustomType"] = static_cast<int>(p.isCustomType);
    if (p.groupId)
        person["GroupID"] = p.groupId;
    if (p.groupName)
        person["GroupName"] = p.groupName;
    return person;
}

} // namespace

// ---- Raw requests and thermography ------------------------------------------

bool CLogin::syncRequest(const char* request, char* reply, std::uint32_t replySize)
{
    CGuard g(m_serviceLock);
    if (!m_session || !isText(request) || !reply)
        return false;
    Json::Value message;
    Json::Reader reader;
    // Only an object can carry "id" and "session": anything else is refused
    // before it reaches the wire.
    if (!reader.parse(request, request + std::strlen(request), message, false)
        || !message.isObject())
        return false;
    Json::Value response;
    if (m_session->invoke(message, response, kSyncCountdown)) {
        copyReply(response, reply, replySize);
        return true;
    }
    // A device's error reply still reaches the caller.
    if (response.isObject())
        copyReply(response, reply, replySize);
    return false;
}

bool CLogin::getBmpDataByJ7(const char* startTime, const char* endTime, int planId,
                            unsigned char* picture, std::uint32_t* width, std::uint32_t* height)
{
    CGuard g(m_serviceLock);
    if (!m_session || !isText(startTime) || !isText(endTime) || !picture || !width || !height)
        return false;

    Json::Value request;
    request["method"] = "HeatMap.factory.instance";
    request["params"]["channel"] = 0;
    Json::Value reply;
    if (!m_session->invoke(request, reply, kServiceCountdown))
        return false;
    const std::uint32_t instance = unsignedOf(JsonUtil::member(reply, "result"));
    if (instance == 0)
        return false;

    Json::Value pictureRequest;
    pictureRequest["object"] = Json::UInt(instance);
    pictureRequest["method"] = "HeatMap.getPicByTime";
    Json::Value& info = pictureRequest["params"]["info"];
    info["StartTime"] = startTime;
    info["EndTime"] = endTime;
    info["PlanId"] = planId;
    Json::Value pictureReply;
    CPacket attachment;
    if (!m_session->invoke(pictureRequest, pictureReply, kServiceCountdown, nullptr, &attachment))
        return false;
    *width = unsignedOf(param(pictureReply, "width"));
    *height = unsignedOf(param(pictureReply, "height"));
    const std::size_t size = attachmentSize(attachment);
    // The caller's buffer holds QVIX_BMP_BUFFER_SIZE bytes: a larger picture
    // is refused, never cut.
    if (*width == 0 || *height == 0 || size == 0 || size > QVIX_BMP_BUFFER_SIZE)
        return false;
    std::memcpy(picture, attachment.getBuffer(), size);
    return true;
}

int CLogin::getBackupGainMap(int channel, char* buffer, int bufferSize, char* fileName,
                             int fileNameSize)
{
    CGuard g(m_serviceLock);
    if (!m_session || !buffer || !fileName)
        return 0;
    Json::Value request;
    request["method"] = "ThermographyNuc.getBackupGainMap";
    request["params"]["channel"] = channel;
    Json::Value reply;
    CPacket attachment;
    if (!m_session->invoke(request, reply, kServiceCountdown, nullptr, &attachment))
        return 0;
    const long long length = integerOf(param(reply, "length"));
    const Json::Value& name = param(reply, "fileName");
    const char* nameText = nullptr;
    std::size_t nameLength = 0;
    // Never more than min(length, attachment, buffer) is copied.
    if (length <= 0 || length > bufferSize
        || length > static_cast<long long>(attachmentSize(attachment))
        || !JsonUtil::textOf(name, &nameText, &nameLength) || fileNameSize < 64)
        return 0;
    // The name and its terminating zero within 64 bytes.
    nameLength = std::min(::strnlen(nameText, nameLength), static_cast<std::size_t>(63));
    std::memcpy(fileName, nameText, nameLength);
    fileName[nameLength] = '\0';
    std::memcpy(buffer, attachment.getBuffer(), static_cast<std::size_t>(length));
    return static_cast<int>(length);
}

int CLogin::getNucRawData(int channel, int dataType, char* buffer, int bufferSize, int* width,
                          int* height)
{
    CGuard g(m_serviceLock);
    if (!m_session)
        return -1;
    Json::Value request;
    request["method"] = "ThermographyNuc.getRawData";
    request["params"]["channel"] = channel;
    request["params"]["type"] = dataType;
    Json::Value reply;
    CPacket attachment;
    if (!m_session->invoke(request, reply, kServiceCountdown, nullptr, &attachment))
        return -1;
    const Json::Value& info = param(reply, "dataInfo");
    const long long length = integerOf(JsonUtil::member(info, "Length"));
    // Width and height stay unwritten when the data is refused.
    if (length < 0 || length > bufferSize || !attachment.valid()
        || length > static_cast<long long>(attachmentSize(attachment)) || (length > 0 && !buffer))
        return 0;
    const Json::Value& w = JsonUtil::member(info, "Width");
    const Json::Value& h = JsonUtil::member(info, "Height");
    if (width && JsonUtil::isInteger(w))
        *width = JsonUtil::toInt32(w);
    if (height && JsonUtil::isInteger(h))
        *height = JsonUtil::toInt32(h);
    if (length > 0)
        std::memcpy(buffer, attachment.getBuffer(), static_cast<std::size_t>(length));
    return static_cast<int>(length);
}

// One request with an integer parameter whose answer carries a file: under
// the service lock, released as soon as invoke has returned.
static bool fetchFile(CLogin& login, const char* method, const char* name, int value,
                      Json::Value& reply, CPacket& attachment)
{
    CGuard g(login.serviceLock());
    if (!login.session())
        return false;
    Json::Value request;
    request["method"] = method;
    request["params"][name] = value;
    return login.session()->invoke(request, reply, kServiceCountdown, nullptr, &attachment);
}

bool CLogin::getHeatMapsDirectly(int channel, QVIX_DeviceDataCallBack proc, QVIX_USER user)
{
    Json::Value reply;
    CPacket attachment;
    if (!fetchFile(*this, "RadiometryManager.getHeatMapsDirectly", "channel", channel, reply,
                   attachment))
        return false;
    const std::size_t size = attachmentSize(attachment);
    if (integerOf(JsonUtil::member(param(reply, "dataInfo"), "Length")) == 0 || size == 0)
        return false;
    // Indented with spaces (toStyledString indents with tabs here).
    Json::StyledWriter writer;
    const std::string styled = writer.write(reply);
    CCallbackGate::ApplicationScope scope;
    proc(attachment.getBuffer(), static_cast<std::uint32_t>(size), styled.c_str(), user);
    return true;
}

bool CLogin::temperCorrection(int manner, QVIX_DeviceDataCallBack proc, QVIX_USER user)
{
    Json::Value reply;
    CPacket attachment;
    if (!fetchFile(*this, "TemperCorrection.transferFile", "Manner", manner, reply, attachment))
        return false;
    const std::size_t size = attachmentSize(attachment);
    if (size == 0)
        return false;
    const Json::Value& name = param(reply, "FileName");
    const std::string fileName = name.isString() ? JsonUtil::toText(name) : std::string();
    CCallbackGate::ApplicationScope scope;
    proc(attachment.getBuffer(), static_cast<std::uint32_t>(size), fileName.c_str(), user);
    return true;
}

// ---- Face database and files ------------------------------------------------

int CLogin::OperateFaceRecognitionDB(const QVIX_FACE_PERSON_INFO* person, void* result)
{
    if (!person || !result || person->structSize != sizeof(QVIX_FACE_PERSON_INFO)) {
        LUMA_LOG(Orvane::Infra::logLevelInfo, "[Lumastrel]pstInParam is illegal!");
        return 0;
    }
    if (!m_session)
        return 0;
    const int instance =
        serviceInstance(m_session, "faceRecognitionServer.factory.instance", m_faceDbObject);
    const char* method = person->operation == 1   ? "faceRecognitionServer.append"
                         : person->operation == 3 ? "faceRecognitionServer.modify"
                                                  : nullptr;
    if (!method)
        return 0;

    Json::Value request;
    request["object"] = instance;
    request["method"] = method;
    request["params"]["person"] = personMembers(*person);
    // The picture travels as the attachment, straight from the caller's bytes.
    CPacket picture;
    const bool withPicture = person->picture && person->pictureSize > 0;
    if (withPicture)
        picture = CPacket(const_cast<unsigned char*>(person->picture),
                          static_cast<std::uint32_t>(person->pictureSize));
    Json::Value reply;
    m_session->invoke(request, reply, kFileCountdown, withPicture ? &picture : nullptr, nullptr);
    // Whatever invoke said: the device's own verdict decides.
    if (JsonUtil::isTrue(JsonUtil::member(reply, "result")))
        return 1;
    const Json::Value& code = JsonUtil::member(JsonUtil::member(reply, "error"), "code");
    return code.isNull() ? 0 : JsonUtil::toInt32(code);
}

int CLogin::uploadFile(const char* localPath, const char* devicePath, const char* deviceFileName)
{
    if (!isText(localPath) || !isText(devicePath) || !isText(deviceFileName)
        || !pathFits(localPath) || !pathFits(devicePath) || !m_session)
        return 0;
    // A file that cannot be opened sends nothing at all.
    Orvane::Infra::CFile file;
    if (!file.open(localPath, Orvane::Infra::CFile::modeReadWrite))
        return 0;
    // The whole file travels as one attachment: one the frame cannot carry
    // (nor a length the request's u32 cannot state) is refused unsent.
    struct stat st;
    if (::stat(localPath, &st) != 0 || st.st_size < 0
        || static_cast<unsigned long long>(st.st_size) > Orvane::RPCFramework::rpcMaxTotal)
        return 0;
    const std::uint32_t length = static_cast<std::uint32_t>(st.st_size);
    const int instance = serviceInstance(m_session, "FileManager.factory.instance", m_fileManagerObject);
    Json::Value request;
    request["object"] = instance;
    request["method"] = "FileManager.uploadFile";
    request["params"]["fileName"] = deviceFileName;
    request["params"]["fileLength"] = Json::UInt(length);
    request["params"]["Path"] = devicePath;

    unsigned char* data = nullptr;
    CPacket attachment;
    if (length > 0) {
        data = new (std::nothrow) unsigned char[length];
        if (!data)
            return 0;
        file.seek(0, SEEK_SET);
        if (file.read(data, length) != static_cast<long>(length)) {
            delete[] data;
            return 0;
        }
        attachment = CPacket(data, length);
    }
    Json::Value reply;
    int uploaded = 0;
    if (m_session->invoke(request, reply, kFileCountdown, length > 0 ? &attachment : nullptr))
        uploaded = JsonUtil::isTrue(JsonUtil::member(reply, "result")) ? 1 : 0;
    // The packet refers to the buffer: let it go before the buffer does.
    attachment = CPacket();
    delete[] data;
    return uploaded;
}

int CLogin::downloadFile(const char* deviceDirectory, const char* localPath,
                         const char* deviceFileName)
{
    if (!isText(deviceDirectory) || !isText(localPath) || !isText(deviceFileName)
        || !pathFits(deviceDirectory) || !pathFits(localPath) || !m_session)
        return 0;
    const std::string deviceFile = std::string(deviceDirectory) + "/" + deviceFileName;
    const int instance = serviceInstance(m_session, "FileManager.factory.instance", m_fileManagerObject);
    Json::Value request;
    request["object"] = instance;
    request["method"] = "FileManager.downloadFile";
    request["params"]["fileName"] = deviceFile;
    Json::Value reply;
    CPacket attachment;
    if (!m_session->invoke(request, reply, kFileCountdown, nullptr, &attachment))
        return 0;
    if (!JsonUtil::isTrue(JsonUtil::member(reply, "result")))
        return 0;
    Orvane::Infra::CFile file;
    if (!file.open(localPath, Orvane::Infra::CFile::modeReadWrite | Orvane::Infra::CFile::modeCreate))
        return 0;
    const std::size_t size = attachmentSize(attachment);
    // A short write is a failed download, not a success.
    if (size > 0 && file.write(attachment.getBuffer(), size) != static_cast<long>(size))
        return 0;
    file.close();
    return 1;
}

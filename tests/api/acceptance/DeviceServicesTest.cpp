// Acceptance: raw requests and thermography data through the exports, with
// the test device answering.

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include "support/DeviceFixture.h"

namespace {

// A text that does not parse is recorded as a failure but does not stop the test: the ASSERT
// macros need a void function, so the caller goes on with whatever the reader left in the value.
Json::Value parse(const std::string& text)
{
    Json::Value v;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(text, v, false)) << text;
    return v;
}

// "id" and "session" of the newest request of the method, as the reply's
// wire text names them.
std::string idAndSession(const DevSim::Request& r, std::string& session)
{
    // Both numbers are read at the widest integer type, so a session above the int range is not
    // cut. The id is the return value and the session comes back through the reference.
    session = std::to_string(r.message.json["session"].asLargestInt());
    return std::to_string(r.message.json["id"].asLargestInt());
}

// ---- QVIX_SyncRequest ---------------------------------------------------------

class SyncRequest : public DeviceServiceTest
{
protected:
    void SetUp() override
    {
        DeviceServiceTest::SetUp();
        // "b" is given before "a" on purpose: jsoncpp keeps object keys sorted, so the expected
        // text has "a" first whatever the order here.
        answer("demo.get", parse("{\"result\": true, \"params\": {\"b\": [1, \"x\"], \"a\": {}}}"));
    }

    // The reply text the device's answer to the newest "demo.get" gives.
    std::string expectedReply()
    {
        // Call this only after the request was made, because the id and session are taken from
        // what the device recorded. With id 5 and session 9 the text starts with { "id" : 5, and
        // ends with "session" : 9 } and a newline.
        std::vector<DevSim::Request> sent = requestsOf("demo.get");
        EXPECT_FALSE(sent.empty());
        // EXPECT_FALSE does not leave the function, so this check keeps back() from being called
        // on an empty vector.
        if (sent.empty())
            return std::string();
        std::string session;
        std::string id = idAndSession(sent.back(), session);
        // The spacing is part of what is compared: an empty object is a pair of braces with two
        // blanks between them, and the closing newline counts towards the length.
        return "{ \"id\" : " + id + ", \"params\" : { \"a\" : {  }, \"b\" : [ 1, \"x\" ] }, "
               "\"result\" : true, \"session\" : " + session + " }\n";
    }
};

TEST_F(SyncRequest, CopiesTheReplyInTheWireForm)
{
    char buffer[256];
    // The fill makes three kinds of byte distinguishable: copied text, zeros written by the
    // export, and bytes it left alone.
    std::memset(buffer, 'X', sizeof(buffer));
    ASSERT_EQ(QVIX_SyncRequest(login, "{\"method\": \"demo.get\", \"params\": {\"q\": 1}}", buffer,
                               sizeof(buffer)), 1);
    const std::string expected = expectedReply();
    // Compared by length, so this line does not depend on a zero after the text; the loop below
    // checks the zeros.
    EXPECT_EQ(std::string(buffer, expected.size()), expected);
    // Zeros up to the last byte, which stays the caller's.
    for (size_t i = expected.size(); i + 1 < sizeof(buffer); ++i)
        ASSERT_EQ(buffer[i], 0) << i;
    EXPECT_EQ(buffer[sizeof(buffer) - 1], 'X');
    // The request went unchanged, with the framework's "id" and "session".
    const Json::Value sent = requestsOf("demo.get").back().message.json;
    EXPECT_EQ(sent["params"]["q"].asInt(), 1);
}

TEST_F(SyncRequest, SmallBufferTakesSizeMinusOneAndKeepsTheLastByte)
{
    // With 8 bytes, 7 are copied and the last stays 'X'. There is no closing zero, so the buffer
    // must not be read as a C string here.
    char buffer[8];
    std::memset(buffer, 'X', sizeof(buffer));
    ASSERT_EQ(QVIX_SyncRequest(login, "{\"method\": \"demo.get\"}", buffer, sizeof(buffer)), 1);
    const std::string expected = expectedReply();
    // Makes sure that the reply is really longer than the buffer; with a short one the cut would
    // not be tested.
    ASSERT_GT(expected.size(), 40u);
    EXPECT_EQ(std::string(buffer, 7), expected.substr(0, 7));
    EXPECT_EQ(buffer[7], 'X');
}

TEST_F(SyncRequest, SizeZeroWritesNothing)
{
    char buffer[4] = {'X', 'X', 'X', 'X'};
    // The call still succeeds and, as the count below shows, still reaches the device; only the
    // copy is left out.
    EXPECT_EQ(QVIX_SyncRequest(login, "{\"method\": \"demo.get\"}", buffer, 0), 1);
    EXPECT_EQ(std::string(buffer, 4), "XXXX");
    EXPECT_EQ(sim.requestCount("demo.get"), 1);
}

TEST_F(SyncRequest, DeviceErrorReplyIsCopied)
{
    char buffer[256];
    std::memset(buffer, 'X', sizeof(buffer));
    answer("demo.refuse", parse("{\"result\": false, \"error\": {\"code\": 268894209}}"));
    // The return value follows the reply's "result", so a refusal by the device gives 0, yet the
    // caller can read the error code from the copied text.
    EXPECT_EQ(QVIX_SyncRequest(login, "{\"method\": \"demo.refuse\"}", buffer, sizeof(buffer)), 0);
    std::vector<DevSim::Request> sent = requestsOf("demo.refuse");
    ASSERT_EQ(sent.size(), 1u);
    std::string session;
    std::string id = idAndSession(sent.back(), session);
    const std::string expected = "{ \"error\" : { \"code\" : 268894209 }, \"id\" : " + id
                                 + ", \"result\" : false, \"session\" : " + session + " }\n";
    // Reading up to the first zero works because the rest of the buffer was zeroed; without that
    // the 'X' fill would follow the text and the comparison would fail.
    EXPECT_EQ(std::string(buffer), expected);
}

TEST_F(SyncRequest, RefusedTextsSendNothing)
{
    char buffer[64];
    std::memset(buffer, 'X', sizeof(buffer));
    // Broken and empty texts, valid JSON that is not an object, an object without its closing
    // brace, and null. The method named in the unclosed one does have an answer, so a request sent
    // by mistake would show up in the count.
    const char* refused[] = {"{", "", "[1, 2]", "\"text\"", "{\"method\": \"demo.get\"", nullptr};
    for (const char* text : refused)
        EXPECT_EQ(QVIX_SyncRequest(login, text, buffer, sizeof(buffer)), 0) << (text ? text : "null");
    EXPECT_EQ(QVIX_SyncRequest(login, "{\"method\": \"demo.get\"}", nullptr, 16), 0);
    EXPECT_EQ(sim.requestCount(), 0);
    EXPECT_EQ(buffer[0], 'X');
    // The address of a local variable gives a handle that is not null and yet belongs to no login.
    int notALogin = 0;
    EXPECT_EQ(QVIX_SyncRequest(reinterpret_cast<QVIX_HANDLE>(&notALogin), "{}", buffer, 64), 0);
}

// ---- Heat-map picture ---------------------------------------------------------

class Thermography : public DeviceServiceTest
{
};

// The result is a number and not a bool: it names the device's object, and later requests carry it
// as "object". 0 stands for no instance.
Json::Value instanceReply(int result)
{
    Json::Value v;
    v["result"] = result;
    return v;
}

// Only the sizes are in the JSON; the picture's bytes travel as the attachment passed to answer().
Json::Value pictureReply(unsigned width, unsigned height)
{
    Json::Value v;
    v["result"] = true;
    v["params"]["width"] = width;
    v["params"]["height"] = height;
    return v;
}

TEST_F(Thermography, HeatMapInstanceZeroSendsNoPictureRequest)
{
    answer("HeatMap.factory.instance", instanceReply(0));
    std::vector<unsigned char> picture(QVIX_BMP_BUFFER_SIZE);
    // Starting at 9 shows whether the export touched the sizes when it gave up before the picture
    // request.
    std::uint32_t w = 9, h = 9;
    EXPECT_EQ(QVIX_GetBmpDataByJ7(login, "2024-01-01 00:00:00", "2024-01-01 01:00:00", 3,
                                  picture.data(), &w, &h), 0);
    EXPECT_EQ(sim.requestCount("HeatMap.factory.instance"), 1);
    EXPECT_EQ(sim.requestCount("HeatMap.getPicByTime"), 0);
    EXPECT_EQ(w, 9u);
}

TEST_F(Thermography, HeatMapPictureIsCopiedUpToTheDocumentedBound)
{
    answer("HeatMap.factory.instance", instanceReply(7));
    std::string bytes(QVIX_BMP_BUFFER_SIZE, '\0');
    // 31 is odd, so the pattern runs through all 256 byte values before it repeats: 7, 38, 69 and
    // so on, with 286 wrapping to 30 at index 9. It holds zeros too, so a copy that stops at a
    // zero byte would be noticed.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 31 + 7);
    answer("HeatMap.getPicByTime", pictureReply(640, 512), bytes);
    // Exactly the bound's size: a heap buffer of that size, so ASan sees any overrun.
    std::vector<unsigned char> picture(QVIX_BMP_BUFFER_SIZE);
    std::uint32_t w = 0, h = 0;
    ASSERT_EQ(QVIX_GetBmpDataByJ7(login, "2024-01-01 00:00:00", "2024-01-01 01:00:00", 3,
                                  picture.data(), &w, &h), 1);
    EXPECT_EQ(w, 640u);
    EXPECT_EQ(h, 512u);
    EXPECT_EQ(std::memcmp(picture.data(), bytes.data(), bytes.size()), 0);

    std::vector<DevSim::Request> sent = requestsOf("HeatMap.getPicByTime");
    ASSERT_EQ(sent.size(), 1u);
    const Json::Value& req = sent[0].message.json;
    // The 7 from the instance reply must come back as the object of the picture request, which
    // ties the two requests together.
    EXPECT_EQ(req["object"].asUInt(), 7u);
    EXPECT_EQ(req["params"]["info"]["StartTime"].asString(), "2024-01-01 00:00:00");
    EXPECT_EQ(req["params"]["info"]["EndTime"].asString(), "2024-01-01 01:00:00");
    EXPECT_EQ(req["params"]["info"]["PlanId"].asInt(), 3);
    // The export takes no channel argument; the instance is asked for with channel 0.
    EXPECT_EQ(requestsOf("HeatMap.factory.instance")[0].message.json["params"]["channel"].asInt(), 0);
}

TEST_F(Thermography, HeatMapPictureRefusals)
{
    answer("HeatMap.factory.instance", instanceReply(7));
    std::vector<unsigned char> picture(QVIX_BMP_BUFFER_SIZE, 0xAB);
    std::uint32_t w = 0, h = 0;
    // Each case breaks one condition and keeps the others valid, so a 0 can be put down to that
    // condition alone. The first is one byte above the bound that the previous test accepts in
    // full.
    struct Case
    {
        const char* what;
        unsigned width, height;
        size_t attachment;
    } cases[] = {
        {"larger than the bound", 640, 512, QVIX_BMP_BUFFER_SIZE + 1},
        {"no picture", 640, 512, 0},
        {"width 0", 0, 512, 16},
        {"height 0", 640, 0, 16},
    };
    for (const Case& c : cases) {
        // Each round replaces the answer for the method, while the instance answer set before the
        // loop stays in use.
        answer("HeatMap.getPicByTime", pictureReply(c.width, c.height), std::string(c.attachment, 'p'));
        EXPECT_EQ(QVIX_GetBmpDataByJ7(login, "a", "b", 1, picture.data(), &w, &h), 0) << c.what;
        // The sizes are written before the checks.
        EXPECT_EQ(w, c.width) << c.what;
        EXPECT_EQ(h, c.height) << c.what;
        // The vector is shared by all cases, so its first byte must still hold the fill after each
        // of them: a refused picture is not copied even in part.
        EXPECT_EQ(picture[0], 0xAB) << c.what;
    }
    // An empty start time and a null end time are refused, although the same call with "a" and "b"
    // got as far as writing the sizes.
    EXPECT_EQ(QVIX_GetBmpDataByJ7(login, "", "b", 1, picture.data(), &w, &h), 0);
    EXPECT_EQ(QVIX_GetBmpDataByJ7(login, "a", nullptr, 1, picture.data(), &w, &h), 0);
}

// ---- Backup gain map ----------------------------------------------------------

Json::Value gainReply(const Json::Value& length, const char* fileName = "gain.bin")
{
    // The length is a Json::Value so that the refusal cases can send numbers that do not fit an
    // int. A null file name leaves the key out altogether.
    Json::Value v;
    v["result"] = true;
    v["params"]["length"] = length;
    if (fileName)
        v["params"]["fileName"] = fileName;
    return v;
}

TEST_F(Thermography, BackupGainMapCopiesTheStatedLength)
{
    // The attachment has 15 bytes and the stated length is 10, so "extra" must stay behind; the
    // buffer has room for exactly 10.
    answer("ThermographyNuc.getBackupGainMap", gainReply(10), "0123456789extra");
    std::vector<char> buffer(10, 'X');
    std::vector<char> name(64, 'X');
    EXPECT_EQ(QVIX_GetBackupGainMap(login, 2, buffer.data(), 10, name.data(), 64), 10);
    EXPECT_EQ(std::string(buffer.data(), 10), "0123456789");
    EXPECT_STREQ(name.data(), "gain.bin");
    EXPECT_EQ(requestsOf("ThermographyNuc.getBackupGainMap")[0].message.json["params"]["channel"].asInt(), 2);
}

TEST_F(Thermography, BackupGainMapNameIsCutToItsBuffer)
{
    const std::string longName(100, 'n');
    answer("ThermographyNuc.getBackupGainMap", gainReply(4, longName.c_str()), "abcd");
    std::vector<char> buffer(4);
    std::vector<char> name(64, 'X');
    EXPECT_EQ(QVIX_GetBackupGainMap(login, 0, buffer.data(), 4, name.data(), 64), 4);
    // Of the 100 characters 63 fit, as the 64th byte is needed for the closing zero. Reading the
    // name as a C string relies on that zero.
    EXPECT_EQ(std::string(name.data()), longName.substr(0, 63));
}

TEST_F(Thermography, BackupGainMapRefusals)
{
    // The two large lengths test narrowing. 2147483648 turns negative in a signed 32-bit int, and
    // 4294967300 keeps only its low 32 bits, which are 4: a length that would fit both the buffer
    // and the 16-byte attachment if it were checked after the conversion.
    struct Case
    {
        const char* what;
        Json::Value length;
        std::string attachment;
        int bufferSize;
        int nameSize;
        bool withName;
    } cases[] = {
        {"63-byte name buffer", 4, "abcd", 4, 63, true},
        {"length 0", 0, "abcd", 4, 64, true},
        {"negative length", -1, "abcd", 4, 64, true},
        {"length 2^31", Json::UInt64(2147483648u), std::string(16, 'a'), 16, 64, true},
        {"length 2^32 + 4", Json::UInt64(4294967300ull), std::string(16, 'a'), 16, 64, true},
        {"length above the buffer", 5, "abcde", 4, 64, true},
        {"attachment shorter than the length", 8, "abcd", 16, 64, true},
        {"no attachment", 4, "", 16, 64, true},
        {"no file name", 4, "abcd", 4, 64, false},
    };
    for (const Case& c : cases) {
        // The name is present in all cases but the last, so the other refusals cannot be due to a
        // missing file name.
        answer("ThermographyNuc.getBackupGainMap", gainReply(c.length, c.withName ? "g.bin" : nullptr),
               c.attachment);
        // Heap buffers of exactly the stated sizes: ASan catches any overrun.
        std::vector<char> buffer(static_cast<size_t>(c.bufferSize), 'X');
        std::vector<char> name(static_cast<size_t>(c.nameSize), 'X');
        EXPECT_EQ(QVIX_GetBackupGainMap(login, 0, buffer.data(), c.bufferSize, name.data(), c.nameSize), 0)
            << c.what;
        EXPECT_EQ(buffer[0], 'X') << c.what;
    }
    // A failed request.
    sim.removeMethod("ThermographyNuc.getBackupGainMap");
    // The name buffer has the accepted 64 bytes, so what fails here is the request and not the
    // size check.
    char buffer[8], name[64];
    EXPECT_EQ(QVIX_GetBackupGainMap(login, 0, buffer, 8, name, 64), 0);
}

// ---- Raw sensor data ----------------------------------------------------------

Json::Value rawReply(const Json::Value& length, int width = 3, int height = 2)
{
    // The defaults 3 and 2 match the length 6 used in the successful case. The size fields sit in
    // "dataInfo", unlike the gain map's length, which is directly in "params".
    Json::Value v;
    v["result"] = true;
    v["params"]["dataInfo"]["Length"] = length;
    v["params"]["dataInfo"]["Width"] = width;
    v["params"]["dataInfo"]["Height"] = height;
    return v;
}

TEST_F(Thermography, NucRawDataCopiesAndReportsItsSize)
{
    answer("ThermographyNuc.getRawData", rawReply(6), "rawraw");
    std::vector<char> buffer(6);
    // -7 is a value no reply here contains, so a width or height that was not written can be told
    // from one set to 0.
    int w = -7, h = -7;
    EXPECT_EQ(QVIX_GetNucRawData(login, 1, 4, buffer.data(), 6, &w, &h), 6);
    EXPECT_EQ(std::string(buffer.data(), 6), "rawraw");
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    const Json::Value req = requestsOf("ThermographyNuc.getRawData")[0].message.json;
    EXPECT_EQ(req["params"]["channel"].asInt(), 1);
    EXPECT_EQ(req["params"]["type"].asInt(), 4);
}

TEST_F(Thermography, NucRawDataRefusalsLeaveWidthAndHeight)
{
    // As with the gain map, a length must be positive, fit the buffer and be covered by the
    // attachment. 2147483648 is sent with 32 real bytes, so there is data at hand if the length
    // were misread.
    struct Case
    {
        const char* what;
        Json::Value length;
        std::string attachment;
        int bufferSize;
    } cases[] = {
        {"oversize", 7, "rawrawr", 6},
        {"negative length", -5, "rawraw", 6},
        {"length 2^31", Json::UInt64(2147483648u), std::string(32, 'r'), 32},
        {"attachment shorter than the length", 6, "raw", 16},
        {"no attachment", 6, "", 16},
    };
    for (const Case& c : cases) {
        answer("ThermographyNuc.getRawData", rawReply(c.length), c.attachment);
        std::vector<char> buffer(static_cast<size_t>(c.bufferSize), 'X');
        int w = -7, h = -7;
        EXPECT_EQ(QVIX_GetNucRawData(login, 1, 0, buffer.data(), c.bufferSize, &w, &h), 0) << c.what;
        EXPECT_EQ(w, -7) << c.what;
        EXPECT_EQ(h, -7) << c.what;
        EXPECT_EQ(buffer[0], 'X') << c.what;
    }
    // The device refuses the request: -1.
    sim.removeMethod("ThermographyNuc.getRawData");
    char buffer[8];
    int w = -7, h = -7;
    // This export tells a failed request, -1, from a reply it cannot use, 0; the gain map export
    // gives 0 for both.
    EXPECT_EQ(QVIX_GetNucRawData(login, 1, 0, buffer, 8, &w, &h), -1);
    EXPECT_EQ(w, -7);
}

// ---- Heat maps and temperature correction (delegates) -------------------------

struct Delivery
{
    // The count shows whether a delivery took place at all; the two texts hold only the latest
    // one.
    int calls = 0;
    std::string bytes;
    std::string text;
};

void onData(const unsigned char* bytes, std::uint32_t size, const char* text, QVIX_USER user)
{
    // The user value is the address of the test's Delivery, which must outlive the call. There is
    // no lock: the tests read the record as soon as the export returns, so they count on the
    // callback having run by then.
    Delivery* d = reinterpret_cast<Delivery*>(user);
    ++d->calls;
    d->bytes.assign(reinterpret_cast<const char*>(bytes), size);
    // Null is recorded as "(null)", so it can be told from the empty text that the temperature
    // correction test expects.
    d->text = text ? text : "(null)";
}

TEST_F(Thermography, HeatMapsDirectlyHandsOverTheDataAndTheStyledReply)
{
    Json::Value reply;
    reply["result"] = true;
    reply["params"]["dataInfo"]["Length"] = 5;
    reply["params"]["dataInfo"]["Width"] = 2;
    answer("RadiometryManager.getHeatMapsDirectly", reply, "heat!");
    Delivery d;
    ASSERT_EQ(QVIX_GetHeatMapsDirectly(login, 3, QVIX_DeviceDataCallBack(&onData),
                                       reinterpret_cast<QVIX_USER>(&d)), 1);
    ASSERT_EQ(d.calls, 1);
    EXPECT_EQ(d.bytes, "heat!");
    const DevSim::Request sent = requestsOf("RadiometryManager.getHeatMapsDirectly").at(0);
    EXPECT_EQ(sent.message.json["params"]["channel"].asInt(), 3);
    // The callback gets the whole reply and not just its "params", so the id and session of the
    // recorded request are added before the styled text is built.
    Json::Value whole = reply;
    whole["id"] = sent.message.json["id"];
    whole["session"] = sent.message.json["session"];
    Json::StyledWriter styled;
    EXPECT_EQ(d.text, styled.write(whole));
    EXPECT_EQ(d.text.find('\t'), std::string::npos);

    // Length 0, or no data: no delivery.
    reply["params"]["dataInfo"]["Length"] = 0;
    // The data is there but the stated length is 0; the second call turns this round, with length
    // 5 and no attachment. Each alone is enough to prevent a delivery.
    answer("RadiometryManager.getHeatMapsDirectly", reply, "heat!");
    EXPECT_EQ(QVIX_GetHeatMapsDirectly(login, 3, QVIX_DeviceDataCallBack(&onData),
                                       reinterpret_cast<QVIX_USER>(&d)), 0);
    reply["params"]["dataInfo"]["Length"] = 5;
    answer("RadiometryManager.getHeatMapsDirectly", reply);
    EXPECT_EQ(QVIX_GetHeatMapsDirectly(login, 3, QVIX_DeviceDataCallBack(&onData),
                                       reinterpret_cast<QVIX_USER>(&d)), 0);
    // Still the one call from the first part, as the same record was passed to all three.
    EXPECT_EQ(d.calls, 1);
}

TEST_F(Thermography, TemperCorrectionHandsOverTheFile)
{
    Json::Value reply;
    reply["result"] = true;
    reply["params"]["FileName"] = "correction.dat";
    // The explicit length is needed: the first byte is zero, and without the 3 the string would be
    // empty.
    answer("TemperCorrection.transferFile", reply, std::string("\x00\x01\x02", 3));
    Delivery d;
    ASSERT_EQ(QVIX_TemperCorrection(login, 2, QVIX_DeviceDataCallBack(&onData),
                                    reinterpret_cast<QVIX_USER>(&d)), 1);
    EXPECT_EQ(d.bytes, std::string("\x00\x01\x02", 3));
    EXPECT_EQ(d.text, "correction.dat");
    EXPECT_EQ(requestsOf("TemperCorrection.transferFile")[0].message.json["params"]["Manner"].asInt(), 2);

    // Without a file name: the empty text; without a file: no delivery.
    reply["params"]["FileName"] = 5;
    // The file name is now the number 5, which is treated like a missing one; the file itself is
    // still handed over.
    answer("TemperCorrection.transferFile", reply, "x");
    ASSERT_EQ(QVIX_TemperCorrection(login, 2, QVIX_DeviceDataCallBack(&onData),
                                    reinterpret_cast<QVIX_USER>(&d)), 1);
    EXPECT_EQ(d.text, "");
    answer("TemperCorrection.transferFile", reply);
    EXPECT_EQ(QVIX_TemperCorrection(login, 2, QVIX_DeviceDataCallBack(&onData),
                                    reinterpret_cast<QVIX_USER>(&d)), 0);
    // The first two calls delivered and the third, without an attachment, did not.
    EXPECT_EQ(d.calls, 2);
}

} // namespace

// Acceptance: the face database and file transfer through the exports, with
// the test device answering.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/DeviceFixture.h"

namespace {

// Drives the exported face-database and file-transfer calls against a simulated device and checks
// both ends: the value the call returns and the requests the device received. Each fixture's SetUp
// scripts the device's answers; a test may replace or remove one before it calls an export, then
// reads back the JSON and attachment that were sent. Both features first ask the device for an
// instance, and the number answered there (42 for faces, 5 for files) must come back as "object"
// in the request that follows. The instance is asked for once and then reused, which several
// request counts rely on.
Json::Value result(const Json::Value& value)
{
    Json::Value v;
    v["result"] = value;
    return v;
}

// ---- Face database ------------------------------------------------------------

class FaceDatabase : public DeviceServiceTest
{
protected:
    void SetUp() override
    {
        DeviceServiceTest::SetUp();
        // 42 is only a recognisable number: the append test looks for it in the "object" of the
        // next request.
        answer("faceRecognitionServer.factory.instance", result(42));
        answer("faceRecognitionServer.append", result(true));
        answer("faceRecognitionServer.modify", result(true));
        // The size must match exactly; one byte less is refused before anything is sent.
        person.structSize = sizeof(person);
        // Operation 1 leads to append and 3 to modify, while 2 sends neither.
        person.operation = 1;
    }

    // Value-initialised, so each field a test leaves alone is zero or null. The modify test
    // depends on this for its "0-0-0" birthday and its absent group keys.
    QVIX_FACE_PERSON_INFO person{};
    char resultArea[16] = {0};
};

// The final count of zero covers the instance request too, so all three bad calls must be turned
// down before the library contacts the device.
TEST_F(FaceDatabase, WrongSizeIsRefusedWithoutARequest)
{
    person.structSize = sizeof(person) - 1;
    // Capture covers just the first call, because the message checked below belongs to the size
    // check and not to the null arguments.
    testing::internal::CaptureStderr();
    EXPECT_EQ(QVIX_OperateFaceRecognitionDB(login, &person, resultArea, 0), 0);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("[Lumastrel]pstInParam is illegal!"), std::string::npos) << out;
    // With the size valid again, the null pointers are the one reason left for the next two
    // refusals.
    person.structSize = sizeof(person);
    EXPECT_EQ(QVIX_OperateFaceRecognitionDB(login, nullptr, resultArea, 0), 0);
    EXPECT_EQ(QVIX_OperateFaceRecognitionDB(login, &person, nullptr, 0), 0);
    EXPECT_EQ(sim.requestCount(), 0);
}

// The total equals the instance count, so nothing follows the instance request, and the call still
// returns 0.
TEST_F(FaceDatabase, OperationTwoSendsOnlyTheInstanceRequest)
{
    person.operation = 2;
    EXPECT_EQ(QVIX_OperateFaceRecognitionDB(login, &person, resultArea, 0), 0);
    EXPECT_EQ(sim.requestCount("faceRecognitionServer.factory.instance"), 1);
    EXPECT_EQ(sim.requestCount(), 1);
}

TEST_F(FaceDatabase, AppendSendsEveryFieldAndThePicture)
{
    // The zero byte in the middle matters: handling the picture as a C string would cut the
    // attachment to two bytes instead of six.
    const unsigned char picture[] = {0xFF, 0xD8, 0x00, 0x11, 0xFF, 0xD9};
    person.birthdayYear = 1990;
    person.birthdayMonth = 3;
    person.birthdayDay = 7;
    std::strcpy(person.id, "ID-17");
    person.importance = 4;
    person.sex = 2;
    person.pictureOffset = 0;
    person.pictureLength = sizeof(picture);
    person.pictureWidth = 320;
    person.pictureHeight = 240;
    person.personType = 4;
    person.certificateType = 1;
    std::strcpy(person.province, "North");
    std::strcpy(person.city, "Harbour");
    std::memset(person.name, 'n', sizeof(person.name));  // no NUL: cut at the field's end
    std::strcpy(person.uid, "U1");
    // Copies three bytes without a terminator; the expected value is still exactly "CHN".
    std::memcpy(person.country, "CHN", 3);
    person.isCustomType = 1;
    person.groupId = "7";
    person.groupName = "staff";
    person.picture = picture;
    person.pictureSize = sizeof(picture);

    EXPECT_EQ(QVIX_OperateFaceRecognitionDB(login, &person, resultArea, 0), 1);
    std::vector<DevSim::Request> sent = requestsOf("faceRecognitionServer.append");
    ASSERT_EQ(sent.size(), 1u);
    // This and the references below point into sent[0], so sent must stay alive and unchanged
    // while they are used.
    const Json::Value& req = sent[0].message.json;
    EXPECT_EQ(req["object"].asInt(), 42);
    const Json::Value& p = req["params"]["person"];
    // Month and day are not padded: 1990, 3 and 7 give "1990-3-7", not "1990-03-07".
    EXPECT_EQ(p["Birthday"].asString(), "1990-3-7");
    EXPECT_EQ(p["ID"].asString(), "ID-17");
    EXPECT_EQ(p["Important"].asInt(), 4);
    // Numeric codes travel as words: sex 2 becomes "Female", and below, person type 4 becomes
    // "VIP" and certificate type 1 "IC".
    EXPECT_EQ(p["Sex"].asString(), "Female");
    ASSERT_EQ(p["Image"].size(), 1u);
    const Json::Value& image = p["Image"][0];
    // Offset 0 and Length 6 describe a range of the attachment, here the whole of it.
    EXPECT_EQ(image["Offset"].asUInt(), 0u);
    EXPECT_EQ(image["Length"].asUInt(), sizeof(picture));
    EXPECT_EQ(image["Width"].asInt(), 320);
    EXPECT_EQ(image["Height"].asInt(), 240);
    EXPECT_EQ(image["IsDetected"].asInt(), 0);
    EXPECT_EQ(p["Type"].asString(), "VIP");
    EXPECT_EQ(p["CertificateType"].asString(), "IC");
    EXPECT_EQ(p["Province"].asString(), "North");
    EXPECT_EQ(p["City"].asString(), "Harbour");
    // The field has no terminator, so the copy must stop after its 64 characters and not run on
    // into the next field.
    EXPECT_EQ(p["Name"].asString(), std::string(64, 'n'));
    EXPECT_EQ(p["UID"].asString(), "U1");
    EXPECT_EQ(p["Country"].asString(), "CHN");
    EXPECT_EQ(p["IsCustomType"].asInt(), 1);
    EXPECT_EQ(p["GroupID"].asString(), "7");
    EXPECT_EQ(p["GroupName"].asString(), "staff");
    EXPECT_EQ(sent[0].message.attachment,
              std::string(reinterpret_cast<const char*>(picture), sizeof(picture)));
    // The result area is the caller's and is not written.
    EXPECT_EQ(resultArea[0], 0);
}

TEST_F(FaceDatabase, ModifyWithoutPictureSendsNoImage)
{
    person.operation = 3;
    // Sex 7 and person type 9 have no word of their own; both are sent as "Unknown" and the call
    // still succeeds.
    person.sex = 7;
    person.personType = 9;
    person.certificateType = 2;
    person.pictureLength = 10;  // without the bytes there is no picture
    EXPECT_EQ(QVIX_OperateFaceRecognitionDB(login, &person, resultArea, 0), 1);
    std::vector<DevSim::Request> sent = requestsOf("faceRecognitionServer.modify");
    ASSERT_EQ(sent.size(), 1u);
    const Json::Value& p = sent[0].message.json["params"]["person"];
    EXPECT_FALSE(p.isMember("Image"));
    // Null group pointers leave the keys out altogether rather than sending empty strings.
    EXPECT_FALSE(p.isMember("GroupID"));
    EXPECT_FALSE(p.isMember("GroupName"));
    EXPECT_EQ(p["Sex"].asString(), "Unknown");
    EXPECT_EQ(p["Type"].asString(), "Unknown");
    EXPECT_EQ(p["CertificateType"].asString(), "Passport");
    EXPECT_EQ(p["Birthday"].asString(), "0-0-0");
    EXPECT_TRUE(sent[0].message.attachment.empty());
    EXPECT_EQ(requestsOf("faceRecognitionServer.append").size(), 0u);
}

// Shows the three kinds of return value: 1 for acceptance, the device's own code for a refusal
// that has one, and 0 for a refusal without one.
TEST_F(FaceDatabase, DeviceErrorCodeIsReturnedAndTheInstanceIsCached)
{
    Json::Value refusal;
    refusal["result"] = false;
    refusal["error"]["code"] = 285409282;
    answer("faceRecognitionServer.append", refusal);
    EXPECT_EQ(QVIX_OperateFaceRecognitionDB(login, &person, resultArea, 0), 285409282);
    // A refusal without a code, then an acceptance.
    answer("faceRecognitionServer.append", result(false));
    EXPECT_EQ(QVIX_OperateFaceRecognitionDB(login, &person, resultArea, 0), 0);
    answer("faceRecognitionServer.append", result(true));
    EXPECT_EQ(QVIX_OperateFaceRecognitionDB(login, &person, resultArea, 0), 1);
    // Three calls, two of them refused, share one instance request: a refused append does not drop
    // the cached instance.
    EXPECT_EQ(sim.requestCount("faceRecognitionServer.factory.instance"), 1);
}

// The instance answer does not decide the outcome. Without one the append goes out with object 0,
// and the export returns 1 because the append itself is accepted.
TEST_F(FaceDatabase, FailedInstanceStillSendsWithObjectZero)
{
    sim.removeMethod("faceRecognitionServer.factory.instance");
    EXPECT_EQ(QVIX_OperateFaceRecognitionDB(login, &person, resultArea, 0), 1);
    std::vector<DevSim::Request> sent = requestsOf("faceRecognitionServer.append");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].message.json["object"].asInt(), 0);
}

// ---- Files --------------------------------------------------------------------

class FileTransfer : public DeviceServiceTest
{
protected:
    void SetUp() override
    {
        DeviceServiceTest::SetUp();
        // Must be a writable array, since mkdtemp replaces the X characters in place; dir can be
        // set only after that.
        char pattern[] = "/tmp/luma_files_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        answer("FileManager.factory.instance", result(5));
    }

    // The files go first because rmdir removes only an empty directory. Removing a name that was
    // registered but never created simply fails and does no harm.
    void TearDown() override
    {
        for (const std::string& f : created)
            std::remove(f.c_str());
        ::rmdir(dir.c_str());
        DeviceServiceTest::TearDown();
    }

    // Registers a path for TearDown but creates nothing. A test that writes a file in dir without
    // going through here would leave the directory behind.
    std::string file(const std::string& name)
    {
        created.push_back(dir + "/" + name);
        return created.back();
    }

    // Binary mode keeps each byte as it is. A file that cannot be opened reads as an empty string,
    // so existence needs its own check.
    static std::string contents(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::string dir;
    std::vector<std::string> created;
};

TEST_F(FileTransfer, UploadSendsTheWholeFile)
{
    const std::string local = file("up.bin");
    // The explicit length 9 keeps the zero byte inside "head\0tail"; the file is 9 + 70000 = 70009
    // bytes long.
    const std::string bytes = std::string("head\0tail", 9) + std::string(70000, 'z');
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the upload reads it.
    std::ofstream(local, std::ios::binary) << bytes;
    answer("FileManager.uploadFile", result(true));
    EXPECT_EQ(QVIX_UploadFile(login, local.c_str(), "/mnt/sd", "up.bin"), 1);
    std::vector<DevSim::Request> sent = requestsOf("FileManager.uploadFile");
    ASSERT_EQ(sent.size(), 1u);
    const Json::Value& req = sent[0].message.json;
    EXPECT_EQ(req["object"].asInt(), 5);
    EXPECT_EQ(req["params"]["fileName"].asString(), "up.bin");
    EXPECT_EQ(req["params"]["fileLength"].asUInt(), bytes.size());
    EXPECT_EQ(req["params"]["Path"].asString(), "/mnt/sd");
    EXPECT_EQ(sent[0].message.attachment, bytes);
}

// A JSON number 1 does not count as true. Both uploads reach the device, so the 0 comes from
// reading the answer and not from an early refusal.
TEST_F(FileTransfer, UploadNeedsABoolTrueResult)
{
    const std::string local = file("up.bin");
    std::ofstream(local, std::ios::binary) << "abc";
    answer("FileManager.uploadFile", result(1));
    EXPECT_EQ(QVIX_UploadFile(login, local.c_str(), "/mnt/sd", "up.bin"), 0);
    answer("FileManager.uploadFile", result(false));
    EXPECT_EQ(QVIX_UploadFile(login, local.c_str(), "/mnt/sd", "up.bin"), 0);
    EXPECT_EQ(sim.requestCount("FileManager.uploadFile"), 2);
}

TEST_F(FileTransfer, UnopenableOrRefusedUploadSendsNothing)
{
    answer("FileManager.uploadFile", result(true));
    const std::string missing = dir + "/missing.bin";
    // 260 characters in all. It is tried as the local path and as the device directory; in the
    // second case the local file is readable, so only the directory can be the reason for refusal.
    const std::string longPath = "/" + std::string(259, 'p');
    const std::string local = file("ok.bin");
    std::ofstream(local, std::ios::binary) << "abc";
    EXPECT_EQ(QVIX_UploadFile(login, missing.c_str(), "/mnt/sd", "a.bin"), 0);
    EXPECT_EQ(QVIX_UploadFile(login, dir.c_str(), "/mnt/sd", "a.bin"), 0);  // a directory
    EXPECT_EQ(QVIX_UploadFile(login, longPath.c_str(), "/mnt/sd", "a.bin"), 0);
    EXPECT_EQ(QVIX_UploadFile(login, local.c_str(), longPath.c_str(), "a.bin"), 0);
    EXPECT_EQ(QVIX_UploadFile(login, local.c_str(), "", "a.bin"), 0);
    EXPECT_EQ(QVIX_UploadFile(login, local.c_str(), "/mnt/sd", nullptr), 0);
    // Larger than one attachment can carry (a sparse file: no disk used).
    const std::string huge = file("huge.bin");
    std::ofstream(huge, std::ios::binary) << "x";
    // 0x20000001 is 536870913 bytes, one more than 512 MiB. The byte written before creates the
    // file, which truncate needs to exist.
    ASSERT_EQ(::truncate(huge.c_str(), 0x20000001LL), 0);
    EXPECT_EQ(QVIX_UploadFile(login, huge.c_str(), "/mnt/sd", "huge.bin"), 0);
    // Not even the instance request was sent, so each check comes before the first contact with
    // the device.
    EXPECT_EQ(sim.requestCount(), 0);
}

TEST_F(FileTransfer, DownloadWritesTheDeviceFile)
{
    const std::string local = file("a.jpg");
    Json::Value ok = result(true);
    // The first part is 2 + 4 + 1 + 5 = 12 bytes with a zero inside, so a download written as text
    // would stop early.
    const std::string bytes = std::string("\xFF\xD8jpeg\0bytes", 12) + std::string(50000, 'j');
    answer("FileManager.downloadFile", ok, bytes);
    EXPECT_EQ(QVIX_DownloadFile(login, "/mnt/sd", local.c_str(), "a.jpg"), 1);
    std::vector<DevSim::Request> sent = requestsOf("FileManager.downloadFile");
    ASSERT_EQ(sent.size(), 1u);
    // Unlike the upload, which sends Path separately, the download joins directory and name into
    // one fileName.
    EXPECT_EQ(sent[0].message.json["params"]["fileName"].asString(), "/mnt/sd/a.jpg");
    EXPECT_EQ(sent[0].message.json["object"].asInt(), 5);
    EXPECT_EQ(contents(local), bytes);
    EXPECT_EQ(sim.requestCount("FileManager.factory.instance"), 1);

    // A later, shorter file replaces it whole.
    answer("FileManager.downloadFile", ok, "short");
    EXPECT_EQ(QVIX_DownloadFile(login, "/mnt/sd", local.c_str(), "a.jpg"), 1);
    // Five bytes replace 50012; writing without truncating would leave the old tail behind.
    EXPECT_EQ(contents(local), "short");
    EXPECT_EQ(sim.requestCount("FileManager.factory.instance"), 1);
}

TEST_F(FileTransfer, DownloadFailures)
{
    const std::string local = file("b.jpg");
    // The answer carries data but its result is the number 1, so the data must be ignored and the
    // local file not even created.
    answer("FileManager.downloadFile", result(1), "x");
    EXPECT_EQ(QVIX_DownloadFile(login, "/mnt/sd", local.c_str(), "b.jpg"), 0);
    EXPECT_NE(::access(local.c_str(), F_OK), 0);  // nothing created
    answer("FileManager.downloadFile", result(true), "x");
    const std::string unwritable = dir + "/no/such/dir/b.jpg";
    EXPECT_EQ(QVIX_DownloadFile(login, "/mnt/sd", unwritable.c_str(), "b.jpg"), 0);
    const std::string longDir = "/" + std::string(259, 'd');
    // The earlier calls have already sent requests, so the last two refusals are measured against
    // this count rather than against zero.
    const int before = sim.requestCount();
    EXPECT_EQ(QVIX_DownloadFile(login, longDir.c_str(), local.c_str(), "b.jpg"), 0);
    EXPECT_EQ(QVIX_DownloadFile(login, "/mnt/sd", local.c_str(), ""), 0);
    EXPECT_EQ(sim.requestCount(), before);
}

} // namespace

// Acceptance: event listening through the exports: the subscription on the
// wire, the Wi-Fi search record handed to the message callback, the detach.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/CommonTestSupport.h"
#include "support/DeviceFixture.h"

namespace {

// What the message callback saw.
struct Messages
{
    // One call's arguments, copied so that the test can look at them after the callback has
    // returned.
    struct Call
    {
        int command;
        QVIX_HANDLE login;
        std::uint32_t size;
        std::string address;
        int value;
        // Shared, because the record is about 700 KB and a Call is copied when it enters the
        // vector; the copies then point to the same record.
        std::shared_ptr<QVIX_WIFI_SEARCH_INFO> record;
    };
    // Guards the calls, which are added in the callback and counted by the test.
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Call> calls;
    QVIX_HANDLE logoutInside = 0;  // QVIX_Logout of this login from inside the first call
    // -1 means that no logout was made from inside the callback.
    int logoutResult = -1;

    // True once at least n calls are in, false when the time runs out. The condition is checked
    // before the first wait, so calls that came earlier count. More than n also passes, which is
    // why tests that need an exact number check count() afterwards.
    bool waitFor(size_t n, int ms = 5000)
    {
        std::unique_lock<std::mutex> g(mutex);
        return cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return calls.size() >= n; });
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(mutex);
        return calls.size();
    }
};

int onMessage(int command, QVIX_HANDLE login, char* buffer, std::uint32_t size, const char* address,
              int value, QVIX_USER user)
{
    Messages* m = reinterpret_cast<Messages*>(user);
    // make_shared gives a zeroed record. It stays zero unless the size matches exactly, so a wrong
    // size shows up in the field checks and is never copied over the end of the record.
    Messages::Call c{command, login, size, address ? address : "(null)", value,
                     std::make_shared<QVIX_WIFI_SEARCH_INFO>()};
    if (size == sizeof(QVIX_WIFI_SEARCH_INFO))
        std::memcpy(c.record.get(), buffer, size);
    // The logout runs before the mutex is taken, so the test's waiting is not blocked by it, and
    // before the call is added, so a test that has seen the call also sees logoutResult. Clearing
    // the handle keeps a second call from logging out again.
    if (m->logoutInside) {
        m->logoutResult = QVIX_Logout(m->logoutInside);
        m->logoutInside = 0;
    }
    std::lock_guard<std::mutex> g(m->mutex);
    m->calls.push_back(c);
    m->cv.notify_all();
    return 0;
}

Json::Value listOf(std::initializer_list<Json::Value> elements)
{
    // Created as an array explicitly, so that a list without elements is still an array and not
    // null.
    Json::Value list(Json::arrayValue);
    for (const Json::Value& e : elements)
        list.append(e);
    return list;
}


std::string text(const char* field, size_t size)
{
    // Stops at the field's size, so a field filled to its last byte without a closing zero is not
    // read past its end.
    return std::string(field, ::strnlen(field, size));
}

class EventListen : public DeviceServiceTest
{
protected:
    void SetUp() override
    {
        DeviceServiceTest::SetUp();
        Json::Value instance;
        // 11 is the event manager's object and must come back as "object" in both attach and
        // detach.
        instance["result"] = 11;
        answer("eventManager.factory.instance", instance);
        answerAttach(true, 77);
        Json::Value detached;
        detached["result"] = true;
        answer("eventManager.detach", detached);
        // The callback gets the address of the messages member, so that member has to live as long
        // as calls can arrive.
        ASSERT_EQ(QVIX_SetDVRMessCallBack(login, &onMessage, reinterpret_cast<QVIX_USER>(&messages)), 1);
    }

    void answerAttach(bool ok, int sid)
    {
        // The SID is put in even when the result is false, which lets a test check that a refused
        // attach does not replace the one in use.
        Json::Value attached;
        attached["result"] = ok;
        attached["params"]["SID"] = sid;
        answer("eventManager.attach", attached);
    }

    // One notification of the subscription {sid, proc 1}.
    void push(const Json::Value& eventList, std::uint32_t sid = 77)
    {
        // A failed send ends only this function and not the test that called it, since ASSERT just
        // returns from where it stands.
        Json::Value params;
        params["eventList"] = eventList;
        ASSERT_TRUE(sim.send(DevSim::Reply::of(
            DevSim::Server::notification("client.notifyEventStream", params, 1, sid))));
    }

    static Json::Value wifiEvent(const Json::Value& data)
    {
        Json::Value e;
        // This spelling is what the device sends on the wire, so it has to stay as it is.
        e["Code"] = "AroudWifiSearch";
        e["Action"] = "Pulse";
        e["Data"] = data;
        return e;
    }

    Messages messages;
};

TEST_F(EventListen, AttachAndDetachOnTheWire)
{
    EXPECT_EQ(QVIX_StartListenEx(login), 1);
    std::vector<DevSim::Request> attach = requestsOf("eventManager.attach");
    ASSERT_EQ(attach.size(), 1u);
    const Json::Value& a = attach[0].message.json;
    EXPECT_EQ(a["object"].asInt(), 11);
    ASSERT_TRUE(a["params"]["codes"].isArray());
    ASSERT_EQ(a["params"]["codes"].size(), 1u);
    EXPECT_EQ(a["params"]["codes"][0].asString(), "All");
    // asBool() would also accept the number 1, so the kind is checked first: the request carries a
    // bool, although the notifications name the same proc as 1.
    EXPECT_TRUE(a["params"]["proc"].isBool());
    EXPECT_TRUE(a["params"]["proc"].asBool());

    EXPECT_EQ(QVIX_StopListen(login), 1);
    std::vector<DevSim::Request> detach = requestsOf("eventManager.detach");
    ASSERT_EQ(detach.size(), 1u);
    const Json::Value& d = detach[0].message.json;
    EXPECT_EQ(d["object"].asInt(), 11);
    // The SID from the attach reply must be used here, as it tells the device which subscription
    // to end.
    EXPECT_EQ(d["params"]["SID"].asInt(), 77);
    EXPECT_EQ(d["params"]["codes"][0].asString(), "All");
    EXPECT_TRUE(d["params"]["proc"].asBool());
    // The instance is fetched anew for each.
    EXPECT_EQ(sim.requestCount("eventManager.factory.instance"), 2);

    // After the detach, notifications reach nobody.
    push(listOf({wifiEvent(Json::Value(Json::objectValue))}));
    // There is nothing to wait for when no call is expected, so the test gives a wrong delivery
    // 300 ms to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(messages.count(), 0u);
}

TEST_F(EventListen, RefusedAttachKeepsTheSidAndBothExportsAnswerOne)
{
    EXPECT_EQ(QVIX_StartListenEx(login), 1);
    EXPECT_EQ(QVIX_StopListen(login), 1);
    // The second attach is refused and its reply names SID 99. The next detach must still carry
    // 77, the SID of the last attach that was accepted.
    answerAttach(false, 99);
    EXPECT_EQ(QVIX_StartListenEx(login), 1);
    EXPECT_EQ(QVIX_StopListen(login), 1);
    std::vector<DevSim::Request> detach = requestsOf("eventManager.detach");
    ASSERT_EQ(detach.size(), 2u);
    EXPECT_EQ(detach[1].message.json["params"]["SID"].asInt(), 77);
    // Without an event manager: -1 goes out as the object.
    sim.removeMethod("eventManager.factory.instance");
    EXPECT_EQ(QVIX_StartListenEx(login), 1);
    EXPECT_EQ(requestsOf("eventManager.attach").back().message.json["object"].asInt(), -1);
    int notALogin = 0;
    // A refusal by the device leaves the return value at 1; only a handle that is no login gives
    // 0.
    EXPECT_EQ(QVIX_StartListenEx(reinterpret_cast<QVIX_HANDLE>(&notALogin)), 0);
    EXPECT_EQ(QVIX_StopListen(reinterpret_cast<QVIX_HANDLE>(&notALogin)), 0);
}

TEST_F(EventListen, WifiSearchRecordReachesTheMessageCallback)
{
    ASSERT_EQ(QVIX_StartListenEx(login), 1);
    Json::Value data;
    // A reference into data, so the entries appended below end up in the event. The null value
    // turns into an array at the first append.
    Json::Value& devs = data["DevInfo"];
    Json::Value e0;
    e0["Mac"] = "aa:bb:cc:dd:ee:ff";
    e0["LinkQuality"] = -61;
    // The first time has all six parts. The second stops being readable after the date, so its
    // hour, minute and second are expected to stay 0.
    e0["EnterTime"] = "2019-1-8 10:20:30";
    e0["LeaveTime"] = "2019-1-9 x";
    e0["SearchedCount"] = 12;
    // Longer than the field on purpose: 59 of the 100 characters are expected in the record.
    e0["SSID"] = std::string(100, 's');
    e0["DevType"] = "AccessPoint";
    e0["Channel"] = 6;
    e0["Authentication"] = "WPA2-PSK";
    e0["APEncryption"] = "AES(CCMP)";
    e0["DataEncryption"] = "TKIP";
    e0["APMac"] = "11:22:33:44:55:66";
    e0["APChannel"] = 6;
    e0["APSSID"] = "home";
    devs.append(e0);
    Json::Value e1;
    e1["LinkQuality"] = "strong";  // wrong kinds stay zero
    e1["Channel"] = "6";
    e1["DevType"] = "Station";
    // The combined text is looked up as a whole and has a value of its own, 12, apart from the 6
    // of "WPA2-PSK" alone.
    e1["Authentication"] = "WPA|WPA-PSK|WPA2|WPA2-PSK";
    e1["APEncryption"] = "WEP";
    e1["SSID"] = 5;
    devs.append(e1);
    Json::Value e2;
    // A kind of device that is not known gives 0, as does the authentication "open" below.
    e2["DevType"] = "Printer";
    e2["APEncryption"] = "WEP";
    e2["DataEncryption"] = "ROT13";  // replaces the first value, with 0
    e2["Authentication"] = "open";
    devs.append(e2);
    data["BasicInfo"]["PeriodUTC"] = 1546942830;
    data["BasicInfo"]["DeviceSum"] = 40;
    data["BasicInfo"]["CurDeviceCount"] = 3;

    // The list is a search, another code, then a search again. Handling ends at the other code, so
    // just one record is expected from two searches.
    Json::Value other;
    other["Code"] = "VideoMotion";
    Json::Value list(Json::arrayValue);
    list.append(wifiEvent(data));
    list.append(other);
    list.append(wifiEvent(data));  // after another code: not looked at
    push(list);
    ASSERT_TRUE(messages.waitFor(1));
    // waitFor(1) would also pass with two calls, so the test leaves time for an unwanted second
    // one before it checks the exact count.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(messages.count(), 1u);

    const Messages::Call& c = messages.calls[0];
    EXPECT_EQ(c.command, 0x31C7);
    EXPECT_EQ(c.login, login);
    // The callback copies the record only when this size equals the struct's, so the number also
    // fixes the layout that callers rely on.
    EXPECT_EQ(c.size, 709636u);
    EXPECT_EQ(c.address, "127.0.0.1");
    EXPECT_EQ(c.value, 0);
    const QVIX_WIFI_SEARCH_INFO& r = *c.record;
    EXPECT_EQ(r.count, 3u);
    EXPECT_EQ(r.periodUTC, 1546942830u);
    EXPECT_EQ(r.deviceSum, 40);
    EXPECT_EQ(r.curDeviceCount, 3);

    const QVIX_WIFI_DEVICE_INFO& d0 = r.devices[0];
    EXPECT_EQ(text(d0.mac, sizeof(d0.mac)), "aa:bb:cc:dd:ee:ff");
    EXPECT_EQ(d0.linkQuality, -61);
    // Times are compared as six 32-bit numbers in the order year to second; the leave time keeps
    // zeros where its text had no number.
    const std::int32_t enter[6] = {2019, 1, 8, 10, 20, 30};
    const std::int32_t leave[6] = {2019, 1, 9, 0, 0, 0};
    EXPECT_EQ(std::memcmp(d0.enterTime, enter, sizeof(enter)), 0);
    EXPECT_EQ(std::memcmp(d0.leaveTime, leave, sizeof(leave)), 0);
    EXPECT_EQ(d0.searchedCount, 12);
    EXPECT_EQ(text(d0.ssid, sizeof(d0.ssid)), std::string(59, 's'));
    EXPECT_EQ(d0.devType, 2);
    EXPECT_EQ(d0.channel, 6);
    EXPECT_EQ(d0.authentication, 6);
    // The entry has both encryption texts and the later one counts: 3 comes from the data
    // encryption "TKIP". The next entry has only "WEP" for the access point and gives 2.
    EXPECT_EQ(d0.encryption, 3);
    EXPECT_EQ(text(d0.apMac, sizeof(d0.apMac)), "11:22:33:44:55:66");
    EXPECT_EQ(d0.apChannel, 6u);
    EXPECT_EQ(text(d0.apSsid, sizeof(d0.apSsid)), "home");

    const QVIX_WIFI_DEVICE_INFO& d1 = r.devices[1];
    // The quality was sent as text and is not converted; the channel "6" likewise stays 0 although
    // it looks like a number.
    EXPECT_EQ(d1.linkQuality, 0);
    EXPECT_EQ(d1.channel, 0);
    EXPECT_EQ(d1.devType, 1);
    EXPECT_EQ(d1.authentication, 12);
    EXPECT_EQ(d1.encryption, 2);
    EXPECT_EQ(d1.ssid[0], 0);

    const QVIX_WIFI_DEVICE_INFO& d2 = r.devices[2];
    EXPECT_EQ(d2.devType, 0);
    EXPECT_EQ(d2.encryption, 0);
    EXPECT_EQ(d2.authentication, 0);

    // Entries past the count and the unwritten areas are zero.
    const QVIX_WIFI_DEVICE_INFO zero{};
    // The whole entry is compared, padding included, so leftover memory anywhere in an unused
    // entry would be found, both right after the last used one and at the very end.
    EXPECT_EQ(std::memcmp(&r.devices[3], &zero, sizeof(zero)), 0);
    EXPECT_EQ(std::memcmp(&r.devices[1023], &zero, sizeof(zero)), 0);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&r);
    // Spot checks behind the entries; 709635 is the last byte of the 709636.
    for (size_t at : {size_t(708612), size_t(708628), size_t(709635)})
        EXPECT_EQ(bytes[at], 0) << at;
    // 44 + 24 is 68, so this covers bytes 68 to 79 of the first entry. The added 4 skips what
    // stands before the entries in the record.
    for (size_t at = 44 + 24; at < 80; ++at)
        ASSERT_EQ(bytes[4 + at], 0) << at;
}

TEST_F(EventListen, RecordHoldsAtMost1024Entries)
{
    ASSERT_EQ(QVIX_StartListenEx(login), 1);
    Json::Value data;
    // Each entry carries its own index, so the record shows which ones were kept: 0 to 1023 stay
    // and the last six, 1024 to 1029, are dropped.
    for (int i = 0; i < 1030; ++i) {
        Json::Value e;
        e["SearchedCount"] = i;
        data["DevInfo"].append(e);
    }
    push(listOf({wifiEvent(data)}));
    ASSERT_TRUE(messages.waitFor(1));
    const QVIX_WIFI_SEARCH_INFO& r = *messages.calls[0].record;
    EXPECT_EQ(r.count, 1024u);
    EXPECT_EQ(r.devices[1023].searchedCount, 1023);
    // The report had no "BasicInfo", so the period stays 0 and the record is still delivered.
    EXPECT_EQ(r.periodUTC, 0u);
}

TEST_F(EventListen, NotificationsWithoutWifiSearchDeliverNothing)
{
    ASSERT_EQ(QVIX_StartListenEx(login), 1);
    Json::Value other;
    other["Code"] = "VideoMotion";
    Json::Value notString;
    notString["Code"] = 5;
    // In both of these lists a search stands second, behind a code that differs or is not a
    // string. Neither may be reported, as the first such element ends the handling.
    push(listOf({other, wifiEvent(Json::Value())}));
    push(listOf({notString, wifiEvent(Json::Value())}));
    push(Json::Value(Json::arrayValue));
    push(Json::Value("not a list"));
    // A Wi-Fi report without data gives an empty record; it comes last, so
    // once it is here the earlier notifications were handled.
    push(listOf({wifiEvent(Json::Value(42))}));
    ASSERT_TRUE(messages.waitFor(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(messages.count(), 1u);
    EXPECT_EQ(messages.calls[0].record->count, 0u);
}

TEST_F(EventListen, LogoutFromInsideTheCallbackEndsTheDelivery)
{
    ASSERT_EQ(QVIX_StartListenEx(login), 1);
    // Set after the subscription and before the push, so the callback finds it in its first call.
    // The two searches in one notification make sure that more would follow if the logout did not
    // end the delivery.
    messages.logoutInside = login;
    push(listOf({wifiEvent(Json::Value(Json::objectValue)), wifiEvent(Json::Value(Json::objectValue))}));
    ASSERT_TRUE(messages.waitFor(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(messages.count(), 1u);
    EXPECT_EQ(messages.logoutResult, 1);
    login = 0;  // gone
}

TEST_F(EventListen, LogoutWhileEventsArrive)
{
    ASSERT_EQ(QVIX_StartListenEx(login), 1);
    for (int i = 0; i < 20; ++i)
        push(listOf({wifiEvent(Json::Value(Json::objectValue))}));
    // Waiting for the first call makes the logout fall after delivery has begun, possibly with
    // some of the 20 still on their way.
    ASSERT_TRUE(messages.waitFor(1));
    EXPECT_EQ(QVIX_Logout(login), 1);
    // Taken right after the logout returned. How many arrived depends on timing and is not
    // checked; what matters is that the number no longer grows.
    const size_t seen = messages.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(messages.count(), seen);
    login = 0;
}

// ---- Events beside a picture subscription -------------------------------------

std::atomic<int> g_pictures{0};

int onPicture(QVIX_HANDLE, std::uint32_t, void*, const unsigned char*, std::uint32_t, QVIX_USER, int, int)
{
    // Counted in a global, as the subscription below passes 0 as its user value and so gives the
    // callback no object to write to.
    ++g_pictures;
    return 0;
}

// Both subscriptions are bound under proc 1; each stop must remove its own.
class EventsAndPictures : public EventListen
{
protected:
    void start(int eventSid, int pictureSid)
    {
        // The counter outlives each test, so pictures from an earlier one would otherwise be
        // counted here.
        g_pictures = 0;
        Json::Value instance;
        instance["result"] = 3;
        answer("snapManager.factory.instance", instance);
        Json::Value attached;
        attached["result"] = true;
        attached["params"]["SID"] = pictureSid;
        answer("snapManager.attachFileProc", attached);
        Json::Value detached;
        detached["result"] = true;
        answer("snapManager.detachFileProc", detached);
        // The two subscriptions differ only in their SID; the values passed in decide which of
        // them sorts first.
        answerAttach(true, eventSid);
        ASSERT_EQ(QVIX_StartListenEx(login), 1);
        picture = QVIX_RealLoadPictureEx(login, 0, 0, 1, &onPicture, 0, 0);
        ASSERT_NE(picture, 0);
        EXPECT_EQ(requestsOf("eventManager.attach")[0].message.json["params"]["proc"], true);
        EXPECT_EQ(requestsOf("snapManager.attachFileProc")[0].message.json["params"]["proc"], true);
    }

    void pushPicture(std::uint32_t sid)
    {
        Json::Value params;
        Json::Value face;
        face["Code"] = "FaceDetection";
        params["info"]["Events"].append(face);
        DevSim::Reply r = DevSim::Reply::of(
            DevSim::Server::notification("client.notifySnapFile", params, 1, sid));
        // The picture itself goes as the attachment; the JSON only describes the event it belongs
        // to.
        r.attachment = "jpeg bytes";
        ASSERT_TRUE(sim.send(r));
    }

    QVIX_HANDLE picture = 0;
};

TEST_F(EventsAndPictures, StoppingEventsLeavesPicturesDelivering)
{
    // The picture binding comes first in key order.
    start(77, 55);
    // A stop that took the first proc 1 binding and not its own would remove SID 55 here, and the
    // picture pushed next would never be counted.
    EXPECT_EQ(QVIX_StopListen(login), 1);
    pushPicture(55);
    ASSERT_TRUE(LumaTest::waitUntil([] { return g_pictures.load() == 1; }));
    push(listOf({wifiEvent(Json::Value(Json::objectValue))}), 77);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(messages.count(), 0u);
    EXPECT_EQ(QVIX_StopLoadPic(picture), 1);
}

TEST_F(EventsAndPictures, StoppingPicturesLeavesEventsDelivering)
{
    // The event binding comes first in key order.
    start(77, 88);
    // The reverse case: with 77 before 88, removing the first binding would cut off the events
    // while the pictures kept coming.
    EXPECT_EQ(QVIX_StopLoadPic(picture), 1);
    push(listOf({wifiEvent(Json::Value(Json::objectValue))}), 77);
    ASSERT_TRUE(messages.waitFor(1));
    pushPicture(88);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The event was seen first, which shows that the connection still delivers, so a count of 0
    // means that the picture was dropped and not that nothing arrives any more.
    EXPECT_EQ(g_pictures.load(), 0);
    EXPECT_EQ(QVIX_StopListen(login), 1);
}

} // namespace

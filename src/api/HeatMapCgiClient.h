// Fetches one heat map from a thermal camera: one CGI request with Basic
// authentication, then the answer's JSON description and the binary block
// behind it go to the application's callback. The object deletes itself
// when the exchange ends; its address is not valid after the callback has
// reported the result.
#ifndef LUMASTREL_API_HEATMAPCGICLIENT_H
#define LUMASTREL_API_HEATMAPCGICLIENT_H

#include <cstdint>
#include <string>

#include <json/value.h>

#include "api/DataStream.h"
#include "infra/Function.h"
#include "infra/Mutex.h"
#include "netframework/NetHandler.h"

// (handle, bytes, length, description JSON or null, user).
typedef Orvane::Infra::TFunction5<void, intptr_t, const char*, std::uint32_t, const char*, intptr_t>
    HeatMapDataProc;

class CHeatMapCgiClient : public Orvane::NetFramework::CNetHandler
{
public:
    enum
    {
        PARSE_STATUS = 0,      // status line
        PARSE_DESCRIPTION = 1, // looking for the description
        PARSE_DATA_START = 2,  // data start found
        PARSE_DATA = 3,        // waiting for the data block
    };
    static constexpr int BUFFER_SIZE = 0x100000;
    // The longest description text accepted.
    static constexpr int DESCRIPTION_LIMIT = 1023;

    CHeatMapCgiClient();

    // false when no address can be made of the host, the user name, the
    // password or the session is null, or the connect cannot be started.
    bool start(const char* host, const char* user, const char* password, int port,
               const char* session, HeatMapDataProc proc, intptr_t userValue);

    int handle_input(int handle) override;
    int handle_output(int handle) override;
    int handle_exception(int handle) override;
    int handle_input_timeout(int handle) override;
    int handle_output_timeout(int handle) override;
    int handle_close(Orvane::NetFramework::CNetHandler* handler) override;
    void Close() override;

    // Takes the socket out of the reactor and closes the object.
    bool CloseConnect();

    // The connect and answer time-outs in microseconds (5 s and 30 s);
    // tests shorten them.
    static void setTimeouts(int connectMicros, int answerMicros);

    // The request; -1 when it does not fit.
    int buildRequest();

private:
    ~CHeatMapCgiClient() override;

    bool connectTo(int port, bool ipv4First);
    bool ReceiveCGIData();
    bool CheckResponse();
    bool checkStatus();
    bool checkDescription();
    void notifyText(const char* text, int length);
    int endOnOwnHandle(int handle, const char* logLine, const char* notice);

    CDataStream m_stream;
    std::uint8_t m_requestSent;
    char* m_request;
    int m_requestLen;
    char* m_recvBuf;
    int m_recvFill;
    std::string m_userName;
    std::string m_password;
    std::string m_host;
    std::string m_session;
    int m_parseState;
    int m_dataStart;
    HeatMapDataProc m_dataProc;
    intptr_t m_userValue;
    Json::Value m_info;
    int m_port;
    // The request on the current connection is out.
    bool m_requestDone;

    // A redirect's new socket may call back while the old one's callback
    // still runs.
    Orvane::Infra::CMutex m_mutex;
    bool m_closed;
};

#endif

// The talk component ("Talkback", class "Local"): two-way audio with a
// device over one connection. One of the two headers of this library that
// the API layer includes.
#ifndef ORVANE_STREAMAPP_TALKBACK_H
#define ORVANE_STREAMAPP_TALKBACK_H

#include "component/Unknown.h"
#include "infra/Function.h"
#include "streamsvr/format/stream/MediaFrame.h"

namespace Orvane {
namespace StreamApp {

class ITalkback : public Component::IUnknown
{
public:
    // Receives each block of the device's audio (type 'A', channel = the
    // block's channel byte), and an empty frame when the talk broke. Called
    // on network threads.
    typedef Infra::TFunction1<void, const Stream::CMediaFrame&> DataProc;

    class IFactory : public Component::IFactoryUnknown
    {
    public:
        virtual ITalkback* create() = 0;
    };

    // Each operation of the interface itself refuses: last error
    // 0x10030010, false.
    virtual bool stop();
    // sockType 0: TCP, 1: TLS. The address without IPv6 brackets.
    virtual bool start(const char* address, int port, int sockType);
    virtual bool attachDataProc(DataProc proc);
    virtual bool sendData(const char* data, int length);
    virtual bool setAuth(const char* userName, const char* password);
};

// Registers the HTTP talkback client's factory once per process; later
// calls only log.
void initStreamAppHttpTalkClientComponent();

}  // namespace StreamApp
}  // namespace Orvane

#endif

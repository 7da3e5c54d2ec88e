// Media adapters for encrypted device streams. The library holds no
// encryption: the adapters come from an outside component registered as
// "IClientEncryptCreater" (class "Local"); without one none is made.
#ifndef ORVANE_STREAMAPP_MEDIAADAPTERFACTORY_H
#define ORVANE_STREAMAPP_MEDIAADAPTERFACTORY_H

#include <map>
#include <string>

#include "component/Unknown.h"
#include "infra/Mutex.h"
#include "streamsvr/format/MediaAdapter.h"

namespace Orvane {
namespace StreamApp {

class IClientEncryptCreater : public Component::IUnknown
{
public:
    class IFactory : public Component::IFactoryUnknown
    {
    public:
        virtual IClientEncryptCreater* create() = 0;
    };

    // A new adapter, null on failure.
    virtual StreamSvr::IMediaAdapter* createMediaAdapter() = 0;
};

class MediaAdapterFactory
{
public:
    static MediaAdapterFactory* instance();

    // An adapter when options asks for "encrypt=1" and the creator
    // component is present; null otherwise.
    StreamSvr::IMediaAdapter* createMediaAdapter(const std::string& options);

    ~MediaAdapterFactory();

private:
    MediaAdapterFactory() {}
    MediaAdapterFactory(const MediaAdapterFactory&) = delete;
    MediaAdapterFactory& operator=(const MediaAdapterFactory&) = delete;

    Infra::CMutex m_mutex;
    // Each adapter made, with the options it was made from.
    std::map<StreamSvr::IMediaAdapter*, std::string> m_adapters;
};

} // namespace StreamApp
} // namespace Orvane

#endif

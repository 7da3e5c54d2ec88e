#include "streamapp/MediaAdapterFactory.h"

#include "component/ComponentHelper.h"
#include "streamsvr/format/StreamLog.h"

namespace Orvane {
namespace StreamApp {

using StreamSvr::CStreamLog;

MediaAdapterFactory* MediaAdapterFactory::instance()
{
    static MediaAdapterFactory s_factory;
    return &s_factory;
}

MediaAdapterFactory::~MediaAdapterFactory()
{
    Infra::CGuard guard(m_mutex);
    m_adapters.clear();
}

StreamSvr::IMediaAdapter* MediaAdapterFactory::createMediaAdapter(const std::string& options)
{
    if (options.find("encrypt=1") == std::string::npos)
        return nullptr;
    StreamSvr::IMediaAdapter* adapter = nullptr;
    {
        Component::TComPtr<IClientEncryptCreater> creater =
            Component::createComponentObject<IClientEncryptCreater>("IClientEncryptCreater", "Local");
        if (!creater) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelInfo,
                              "Component::createComponentObject<IClientEncryptCreater> fail! \n");
            return nullptr;
        }
        adapter = creater->createMediaAdapter();
    }
    if (adapter) {
        Infra::CGuard guard(m_mutex);
        m_adapters[adapter] = options;
    }
    return adapter;
}

} // namespace StreamApp
} // namespace Orvane

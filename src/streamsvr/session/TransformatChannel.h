// The conversion stage between a data source and its consumers for one
// destination packet type: converts each frame of the source's stream (or
// passes it on when no conversion is needed) and hands the result to the
// attached procedures, or to a media send buffer feeding attached senders.
#ifndef ORVANE_STREAMSVR_SESSION_TRANSFORMATCHANNEL_H
#define ORVANE_STREAMSVR_SESSION_TRANSFORMATCHANNEL_H

#include <cstdint>
#include <list>

#include "infra/Mutex.h"
#include "infra/Signal.h"
#include "streamsvr/format/MediaFrame.h"
#include "streamsvr/format/MediaTrackInfo.h"
#include "streamsvr/format/Transformat.h"
#include "streamsvr/session/DataSource.h"
#include "streamsvr/session/MediaParameter.h"

namespace Orvane {
namespace NetFramework {
class CMediaBuffer;
class CMediaStreamSender;
}
namespace StreamSvr {

class CTransformatChannel
{
public:
    enum { maxTracks = 8, dataSlots = 256 };

    // The transformat (null when no conversion is needed) is taken over.
    static CTransformatChannel* create(ITransformat* transformat);
    // Destroys the transformat, then the channel.
    void destroy();

    // Procedure when sender is null, else the sender (the procedure is then
    // not used). The consumer count, or -1.
    int attach(const DataSourceDataProc& proc, NetFramework::CMediaStreamSender* sender);
    int detach(const DataSourceDataProc& proc, NetFramework::CMediaStreamSender* sender);
    int count();
    // Enables conversion; the transformat's answer is not passed on.
    int setParameter(const MediaParameter& parameter);
    int setTrackInfo(int mediaIndex, std::uint8_t interleavedChannel);
    int getTrackInfo(MediaTrackInfo* info, int mediaIndex);
    int refreshTrackInfo(int mediaIndex);
    int setMediaAdapter(MediaAdapterPtr adapter);
    int inputFrame(int mediaIndex, CMediaFrame& frame);

    ITransformat* transformat() const { return m_transformat; }
    bool enabled() const { return m_enabled; }

private:
    explicit CTransformatChannel(ITransformat* transformat);
    ~CTransformatChannel();
    CTransformatChannel(const CTransformatChannel&) = delete;
    CTransformatChannel& operator=(const CTransformatChannel&) = delete;

    void putToBuffer(int mediaIndex, CMediaFrame& source, CMediaFrame& out);

    ITransformat* m_transformat;
    Infra::TSignal2<int, CMediaFrame&> m_dataSignal;
    int m_count;
    Infra::CMutex m_mutex;
    MediaTrackInfo m_track[maxTracks];
    NetFramework::CMediaBuffer* m_buffer;
    std::list<NetFramework::CMediaStreamSender*> m_senders;
    bool m_enabled;
};

} // namespace StreamSvr
} // namespace Orvane

#endif

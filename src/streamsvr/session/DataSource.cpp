/*
 * Shares live data sources between sessions and gives data sources their common behaviour. The
 * manager keeps live sources by id and counts their users through addRef and release; at count 0 a
 * source leaves m_live and is parked under the releasing user's id until destroyDataSource is
 * called for that user. A session therefore releases first and destroys second, with the same
 * userId. VOD sources enter neither table and are destroyed directly. The base class supplies
 * default answers, event delivery, frame levels and the choice of transformat.
 */
#include "streamsvr/session/DataSource.h"

#include <new>

#include "component/ComponentHelper.h"
#include "netautoadaptor/FrameLevel.h"
#include "streamsvr/format/StreamLog.h"
#include "streamsvr/format/StreamParseCreater.h"
#include "streamsvr/session/LiveDataSource.h"
#include "streamsvr/session/VodDataSource.h"

namespace Orvane {
namespace StreamSvr {

namespace {

// Holds the mutex for the enclosing scope, so a return from inside the scope leaves it too; the
// mutex must outlive the guard.
class CRecursiveGuard
{
public:
    explicit CRecursiveGuard(Infra::CRecursiveMutex& m) : m_mutex(m) { m_mutex.enter(); }
    ~CRecursiveGuard() { m_mutex.leave(); }

private:
    Infra::CRecursiveMutex& m_mutex;
};

// Packet types handed to the built-in parse creater, as source and destination alike; others, such
// as 1, 4 and 6, are left to the user's procedure.
bool innerPacketType(int t) { return t == 0 || t == 2 || t == 3 || t == 5 || t == 7; }

} // namespace

// Null means an unknown type or, because of the nothrow new, a failed allocation; only the first
// is logged here.
CDataSource* CDataSource::create(int type, const char* sourceId)
{
    switch (type) {
    case dataSourceLive:
        return new (std::nothrow) CLiveDataSource(sourceId);
    case dataSourceVod:
        return new (std::nothrow) CVodDataSource(sourceId);
    default:
        STREAMSVR_LOG(CStreamLog::levelError, "invalid data source type:%d.\n", type);
        return nullptr;
    }
}

// A null id becomes an empty string, because a std::string must not be built from a null pointer.
CDataSource::CDataSource(const char* sourceId) : m_sourceId(sourceId ? sourceId : ""), m_eventSignal(eventSlots)
{
    STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "create CDataSource \n");
}

CDataSource::~CDataSource() { STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "destroy CDataSource \n"); }

int CDataSource::registerEventProc(const DataSourceEventProc& proc)
{
    int ret = m_eventSignal.attach(proc);
    // The branches only choose the log level, a duplicate ranking below a real failure; the
    // signal's own code goes back to the caller unchanged.
    if (ret == m_eventSignal.errorAttached)
        STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "this event proc already exist!\n");
    else if (ret < 0)
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "attach failed.ret:%d\n", ret);
    return ret;
}

int CDataSource::unRegisterEventProc(const DataSourceEventProc& proc)
{
    int ret = m_eventSignal.detach(proc, true);
    if (ret == m_eventSignal.errorNotAttached)
        STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "this event proc not found!\n");
    else if (ret < 0)
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "detach failed.ret:%d\n", ret);
    return ret;
}

// Both overloads refuse, so a source accepts only the kind of create procedure whose init it
// overrides.
int CDataSource::init(const LiveStreamCreateProc&) { return -1; }
int CDataSource::init(const VodStreamCreateProc&) { return -1; }
// The 0 says only that the base has nothing to do, not that anything was refreshed; setPacketAttr
// below ignores its arguments in the same way.
int CDataSource::refreshTrackInfo(int) { return 0; }
int CDataSource::setPacketAttr(int, int, std::uint8_t, const TransformatCreateProc&, int) { return 0; }
int CDataSource::playByRange(std::int32_t, std::int32_t, float) { return -1; }
int CDataSource::playByByte(const std::int64_t*, const std::int64_t*, float, std::uint8_t) { return -1; }
int CDataSource::playByClock(const DataSourceTime*, const DataSourceTime*, float, std::uint8_t) { return -1; }
int CDataSource::playByNpt(std::int64_t, std::int64_t, float, std::uint8_t) { return -1; }
int CDataSource::getByteRange(std::int64_t*, std::int64_t*) { return -1; }
int CDataSource::getClockRange(std::uint32_t*, std::uint32_t*) { return -1; }
int CDataSource::getCurTime(std::int64_t*, std::int64_t*, int) { return -1; }
int CDataSource::pause() { return -1; }
int CDataSource::setMediaAdapter(MediaAdapterPtr) { return -1; }
void CDataSource::onFrameSent(std::uint32_t, std::uint32_t, std::uint32_t) {}

// The channel is the source's own address widened to 64 bits, the same for any packet type, and
// means something only while the source exists. A null out is accepted and still gives 0.
int CDataSource::getTransformatChannel(int, std::int64_t* out)
{
    if (out)
        *out = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(this));
    return 0;
}

int CDataSource::updateMedia(const MediaParameter&) { return 0; }
// A source shared through the manager must override addRef and release: releaseDataSource treats a
// negative count as an error and leaves the source in m_live.
long CDataSource::addRef() { return -1; }
long CDataSource::release() { return -1; }
long CDataSource::getRefCount() { return -1; }

int CDataSource::setFrameLevel(CMediaFrame& frame)
{
    if (!frame.valid() || frame.size() == 0) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "frame invalid\n");
        return -1;
    }
    Stream::CMediaFrame inner = frame.getFrame();
    // The level is worked out from the header record, so an extension shorter than headerSize is
    // refused rather than read past its end.
    const std::uint8_t* header = inner.getExtSize() >= Stream::CMediaFrame::headerSize ? inner.getExtBuffer() : nullptr;
    if (header == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "get frame info failed\n");
        return -1;
    }
    frame.setLevel(NetAutoAdaptor::mediaInfoToLevel(header));
    return 0;
}

void CDataSource::notifyEvent(int event, const MediaParameter& parameter)
{
    switch (event) {
    case 0: case 2: case 3: case 4: case 8: case 11: case 12: case 14: case 16:
        m_eventSignal(event, parameter);
        return;
    // Codes outside the list, 1 included, go out as event 1 with an empty parameter. A call with
    // 5, for example, logs the 5, but the procedures receive 1 and none of the caller's parameter.
    default:
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "stream source init failed eventType:%d!\n", event);
        m_eventSignal(1, MediaParameter());
    }
}

ITransformat* CDataSource::createTransformat(int s, int d)
{
    // Both ends must be built-in types: 0 to 5 goes to the component, while 0 to 1 goes to the
    // user's procedure although 0 is built in.
    if (innerPacketType(s) && innerPacketType(d)) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "create inner support transformat. \n");
        Component::TComPtr<IStreamParseCreater> creater =
            Component::createComponentObject<IStreamParseCreater>("IStreamSvrStreamParseCreater", "Local");
        // A missing component ends the attempt; the user's procedure is not tried as a fallback
        // for built-in types.
        if (!creater) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError,
                              "<srcPacketType:%d, dstPacketType:%d> createComponentObject<IStreamParseCreater>  failed!\n",
                              s, d);
            return nullptr;
        }
        return creater->createTransformat(s, d);
    }
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "create user provide transformat. \n");
    return m_userCreateProc.empty() ? nullptr : m_userCreateProc(s, d);
}

CDataSourceManager* CDataSourceManager::instance()
{
    // Built on first use (thread-safe); never destroyed, so a session that
    // ends while the process exits still finds it.
    static CDataSourceManager* manager = new CDataSourceManager;
    return manager;
}

CDataSourceManager::CDataSourceManager()
{
    STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "create CDataSourceManager\n");
}

CDataSourceManager::~CDataSourceManager() {}

// Affects only sources made afterwards; those already in m_live stay there.
void CDataSourceManager::setCreateProc(const CreateProc& proc)
{
    Infra::CGuard guard(m_liveMutex);
    m_createProc = proc;
}

CDataSource* CDataSourceManager::make(int type, const char* sourceId)
{
    CreateProc proc;
    {
        Infra::CGuard guard(m_liveMutex);
        proc = m_createProc;
    }
    return proc.empty() ? CDataSource::create(type, sourceId) : proc(type, sourceId);
}

CDataSource* CDataSourceManager::createDataSource(int type, const char* sourceId)
{
    if (sourceId == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "createDataSource invalid parameter,NULL dataSourceID\n");
        return nullptr;
    }
    if (type == dataSourceLive) {
        Infra::CGuard guard(m_liveMutex);
        CDataSource* source = nullptr;
        std::map<std::string, CDataSource*>::iterator it = m_live.find(sourceId);
        if (it == m_live.end()) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelDebug, "create live data src:%s \n", sourceId);
            source = make(dataSourceLive, sourceId);
            if (source == nullptr) {
                STREAMSVR_LOG_OBJ(CStreamLog::levelError, "CDataSource::create failed. \n");
                return nullptr;
            }
            m_live[sourceId] = source;
        } else {
            source = it->second;
        }
        // One reference is taken per call, for the creator as for later callers, so each live
        // source obtained here needs one matching releaseDataSource.
        long count = source->addRef();
        STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "find live data src:%s, %p, refcnt=%ld \n", sourceId,
                          static_cast<void*>(source), count);
        return source;
    }
    // VOD sources are not entered in a table, so two calls with the same id make two separate
    // sources, and a null from make is passed on.
    if (type == dataSourceVod) {
        CDataSource* source = make(dataSourceVod, sourceId);
        STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "create vod data src:%s\n", sourceId);
        return source;
    }
    STREAMSVR_LOG_OBJ(CStreamLog::levelError, "invalid parameter, dataSourceType=%d.\n", type);
    return nullptr;
}

// Drops one live reference but destroys nothing. With two users of one id, the first release
// leaves count 1 and the entry in m_live; the second reaches 0, removes the entry and parks the
// source under the second user's userId, which destroyDataSource must then be given.
int CDataSourceManager::releaseDataSource(int type, CDataSource* source, std::uintptr_t userId)
{
    if (source == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelError, "releaseDataSource invalid parameter,NULL dataSource\n");
        return -1;
    }
    // There is no count to drop for VOD sources. The type is not validated, so any value other
    // than live also returns 0.
    if (type != dataSourceLive)
        return 0;
    CDataSource* park = nullptr;
    {
        Infra::CGuard guard(m_liveMutex);
        std::map<std::string, CDataSource*>::iterator it = m_live.find(source->getSourceId());
        if (it == m_live.end()) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "can't find live data src:%s.\n", source->getSourceId());
            return -1;
        }
        CDataSource* mapped = it->second;
        long count = mapped->release();
        if (count < 0) {
            STREAMSVR_LOG_OBJ(CStreamLog::levelError, "invalid refCount:%d \n", int(count));
            return -1;
        }
        if (count == 0) {
            // Erased under the same lock as the count was dropped, so createDataSource cannot find
            // a source whose last reference is gone.
            m_live.erase(it);
            park = mapped;
        }
        STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "release live data src:%s, %p, refcnt=%d\n", mapped->getSourceId(),
                          static_cast<void*>(mapped), int(count));
    }
    // Parking waits until m_liveMutex is left, so this method never holds both mutexes; in
    // between, the source is in neither table.
    if (park) {
        CRecursiveGuard guard(m_parkedMutex);
        if (m_parked.find(userId) == m_parked.end())
            STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "add to map, invalid live data src:%p, usrID:0x%lx \n",
                              static_cast<void*>(park), static_cast<unsigned long>(userId));
        else
            STREAMSVR_LOG_OBJ(CStreamLog::levelWarn,
                              "this invalid datasource have exist is map, usrID:[%lu],sourceID:[%s]\n",
                              static_cast<unsigned long>(userId), park->getSourceId());
        // A second source of the same user is parked too: left out, nothing
        // would ever destroy it.
        m_parked.insert(std::make_pair(userId, park));
    }
    return 0;
}

// For live sources the pointer is only tested for null: the walk covers whatever is parked under
// userId, whether or not source is among it. The result is 0 even when nothing was parked or a
// source had to stay.
int CDataSourceManager::destroyDataSource(int type, CDataSource* source, std::uintptr_t userId)
{
    if (source == nullptr) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelWarn, "destroyDataSource invalid parameter,NULL dataSource\n");
        return -1;
    }
    if (type == dataSourceLive) {
        CRecursiveGuard guard(m_parkedMutex);
        // Equal keys are adjacent in a multimap, so the walk starts at the user's first entry and
        // stops at the first different key.
        std::multimap<std::uintptr_t, CDataSource*>::iterator it = m_parked.lower_bound(userId);
        while (it != m_parked.end() && it->first == userId) {
            CDataSource* parked = it->second;
            // A nonzero result keeps the source parked, and a later call with the same userId
            // tries it again. m_parkedMutex stays held during destroy().
            if (parked->destroy() == 0) {
                STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "destroy live data src:%p \n", static_cast<void*>(parked));
                // Erasing invalidates the iterator, so the walk continues from the one erase
                // returns.
                it = m_parked.erase(it);
            } else {
                ++it;
            }
        }
        return 0;
    }
    if (type == dataSourceVod) {
        STREAMSVR_LOG_OBJ(CStreamLog::levelInfo, "destroy vod data src:%s\n", source->getSourceId());
        source->destroy();
        return 0;
    }
    STREAMSVR_LOG_OBJ(CStreamLog::levelError, "invalid parameter, dataSourceType=%d.\n", type);
    return -1;
}

// Counts ids, not references: three sessions sharing one source count as one.
std::size_t CDataSourceManager::liveCount()
{
    Infra::CGuard guard(m_liveMutex);
    return m_live.size();
}

// Counts sources whose last user has released them but whose destroy() has not yet returned 0
// here.
std::size_t CDataSourceManager::parkedCount()
{
    CRecursiveGuard guard(m_parkedMutex);
    return m_parked.size();
}

} // namespace StreamSvr
} // namespace Orvane

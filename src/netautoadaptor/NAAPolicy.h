#ifndef ORVANE_NETAUTOADAPTOR_NAAPOLICY_H
#define ORVANE_NETAUTOADAPTOR_NAAPOLICY_H

#include <cstdint>

#include "infra/Function.h"
#include "infra/Mutex.h"
#include "memory/SharedPtr.h"
#include "netautoadaptor/MediaFrame.h"
#include "netautoadaptor/NAATypes.h"

namespace Orvane {
namespace NetAutoAdaptor {

// threshold > 0, maxQueueDelay > threshold, statSlot >= 1000, and with
// encoder adjustment resumeSlot >= maxQueueDelay.
bool checkNAAConfig(const NAAConfig& config);

// Encoder configuration handed over by creators; nothing here calls it.
class IEncodeConfig
{
public:
    virtual ~IEncodeConfig();
    virtual int operation1();
    virtual int operation2();
    virtual int operation3();
    virtual int operation4();
};

// The adaptive send queue of one outgoing stream. Every operation has a body
// that sets last error 0x10030010 and fails; CNAAPolicyImp implements them.
class INAAPolicy
{
public:
    // Lets a sync procedure give the policy's lock up while it sends.
    class ILockHelper
    {
    public:
        virtual int unlock() = 0;
        virtual int lock() = 0;
        virtual ~ILockHelper();
    };

    typedef Infra::TFunction1<int, MediaFramePtr&> PopProc;
    typedef Infra::TFunction3<int, MediaFramePtr&, ILockHelper&, const UserInfo&> SyncProc;
    typedef Infra::TFunction2<void, const UserInfo&, const AdjustRequest&> NetInfoProc;

    static Memory::TSharedPtr<INAAPolicy> create(const UserInfo& identity);
    static Memory::TSharedPtr<INAAPolicy> create(const UserInfo& identity,
                                                 const Memory::TSharedPtr<IEncodeConfig>& encodeConfig);

    virtual ~INAAPolicy();
    virtual int config(const NAAConfig& config);
    virtual int pushFrame(MediaFramePtr& frame);
    virtual int popFrame(MediaFramePtr& frame);
    virtual int getFrame(MediaFramePtr& frame);
    virtual void setPopProc(PopProc proc);
    virtual int frameSize(int level);
    virtual int dataLength(int level);
    virtual std::uint64_t frameDelay();
    virtual void reset();
    virtual void ignoredOperation(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d);
    virtual void setAttribute(std::uint32_t value);
    virtual std::uint32_t getAttribute();
    virtual void setShieldLevel(int level);
    virtual void dump(int arg);
    virtual int setAlgorithm(int alg, int enable, const void* param, int length);
    virtual void enableAlgorithm(int alg);
    virtual void getRates(std::uint32_t* in, std::uint32_t* out);
    virtual void getIdentity(UserInfo* identity);
    virtual void getConfig(NAAConfig* config);
    virtual int getFps();
    virtual int setSyncProc(const SyncProc& proc);
    virtual int setBufferStrategy(int strategy);
    virtual int setNetInfoProc(const NetInfoProc& proc, bool attach);

    virtual bool reserved1();
    virtual bool reserved2();
    virtual bool reserved3();
    virtual bool reserved4();
    virtual bool reserved5();
    virtual bool reserved6();
    virtual bool reserved7();
    virtual bool reserved8();
    virtual bool reserved9();
    virtual bool reserved10();
    virtual bool reserved11();
    virtual bool reserved12();
    virtual bool reserved13();
    virtual bool reserved14();
    virtual bool reserved15();
    virtual bool reserved16();
};

typedef Memory::TSharedPtr<INAAPolicy> NAAPolicyPtr;

// Lock helper over one policy's mutex.
class CLockHelper : public INAAPolicy::ILockHelper
{
public:
    explicit CLockHelper(Infra::CMutex* mutex) : m_mutex(mutex) {}
    int unlock() override;
    int lock() override;

private:
    Infra::CMutex* m_mutex;
};

} // namespace NetAutoAdaptor
} // namespace Orvane

#endif

#ifndef ORVANE_NETAUTOADAPTOR_ENCODEADJUST_ENCODEADJUST_H
#define ORVANE_NETAUTOADAPTOR_ENCODEADJUST_ENCODEADJUST_H

#include <cstdint>

#include "netautoadaptor/ArrayItem.h"
#include "netautoadaptor/NAATypes.h"
#include "netautoadaptor/SimpleFactory.h"
#include "netautoadaptor/encodeadjust/NAAVideoEnc.h"

namespace Orvane {
namespace NetAutoAdaptor {

class CAdjustAlg;
class CSharedOptions;

// Turns a policy's verdicts into changes of the encoder's temporary bit rate
// and frame rate. Position 0 is its place in its uid group, position 1 in
// its source group.
class CEncodeAdjust : public CArrayItem<0>, public CArrayItem<1>
{
public:
    class CFactory : public ISimpleFactory
    {
    public:
        CEncodeAdjust* create(const CSharedOptions* options);
        static void ensureRegistered();
    };
    static const char* factoryName() { return "CEncodeAdjust"; }

    explicit CEncodeAdjust(const CSharedOptions* options);
    virtual ~CEncodeAdjust();

    virtual bool setPolicy(std::uint32_t flags);
    virtual bool notifyAdjust(const AdjustRequest& request);
    virtual bool executeAdjust(const AdjustRequest& request);
    virtual std::uint32_t fidelity();
    virtual bool testForceSync();
    virtual bool restore();
    virtual void dump();

    bool init();
    bool update();

    CAdjustAlg* algorithm() { return m_adjustAlg; }
    const CSharedOptions* options() const { return m_options; }

private:
    bool readRange(VideoFormat& lowest, VideoFormat& highest);

    const CSharedOptions* m_options;
    CAdjustAlg* m_adjustAlg;
    NAAVideoEncPtr m_videoEnc;
    bool m_joined;
};

} // namespace NetAutoAdaptor
} // namespace Orvane

#endif

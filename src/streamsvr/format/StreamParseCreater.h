#ifndef ORVANE_STREAMSVR_FORMAT_STREAMPARSECREATER_H
#define ORVANE_STREAMSVR_FORMAT_STREAMPARSECREATER_H

#include "component/Unknown.h"
#include "streamsvr/format/Transformat.h"

namespace Orvane {
namespace StreamSvr {

// Component "IStreamSvrStreamParseCreater" (class "Local") through which the
// data sinks create their transformats.
class IStreamParseCreater : public Component::IUnknown
{
public:
    class IFactory : public Component::IFactoryUnknown
    {
    public:
        virtual IStreamParseCreater* create() = 0;
    };

    virtual ITransformat* createTransformat(int srcType, int dstType);
};

class CStreamParseCreater : public IStreamParseCreater
{
public:
    CStreamParseCreater() {}
    ~CStreamParseCreater() override {}
    void destroy() override { delete this; }
    Infra::CVersion getVersion() override;
    ITransformat* createTransformat(int srcType, int dstType) override;
};

class CStreamParseCreaterFactory : public IStreamParseCreater::IFactory
{
public:
    CStreamParseCreaterFactory();
    ~CStreamParseCreaterFactory() override;
    Component::ClassID getClassID() const override { return "Local"; }
    IStreamParseCreater* create() override;
};

// Registers the factory once per process; later calls only log.
void initStreamSvrParseCreaterComponent();

} // namespace StreamSvr
} // namespace Orvane

#endif

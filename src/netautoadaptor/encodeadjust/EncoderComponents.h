#ifndef ORVANE_NETAUTOADAPTOR_ENCODEADJUST_ENCODERCOMPONENTS_H
#define ORVANE_NETAUTOADAPTOR_ENCODEADJUST_ENCODERCOMPONENTS_H

// The outside components the local encoder bridge reaches the device's
// encoder through. None is part of this library; a host registers them with
// the component framework under "DevVideoEnc", "ConfigManager" and "Encode"
// (class "Local"). Only the operations used here are declared.

#include <json/json.h>

#include "component/Unknown.h"

namespace Orvane {
namespace Media {

class IDevVideoEnc : public Component::IUnknown
{
public:
    class IFactory : public Component::IFactoryUnknown
    {
    public:
        virtual IDevVideoEnc* create(int channel, int reserved, int stream) = 0;
    };
    virtual bool getTemporaryFormat(Json::Value& format) = 0;
    virtual bool setTemporaryFormat(const Json::Value& format) = 0;
    virtual bool restorePresetFormat() = 0;
};

class IEncode : public Component::IUnknown
{
public:
    class IFactory : public Component::IFactoryUnknown
    {
    public:
        virtual IEncode* create() = 0;
    };
    virtual bool getConfigCaps(int channel, int stream, const Json::Value& params, Json::Value& caps) = 0;
};

} // namespace Media

namespace Manager {

class IConfigManager : public Component::IUnknown
{
public:
    class IFactory : public Component::IFactoryUnknown
    {
    public:
        virtual IConfigManager* create() = 0;
    };
    virtual bool getConfig(const char* name, Json::Value& config) = 0;
};

} // namespace Manager
} // namespace Orvane

#endif

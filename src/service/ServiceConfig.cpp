#include "service/ServiceConfig.h"

#include <mutex>

#include "platform/IniFile.h"

namespace qingtong {

namespace {

std::mutex& configMutex()
{
    static std::mutex mutex;
    return mutex;
}

ServiceConfig& configValue()
{
    static ServiceConfig config;
    return config;
}

} // namespace

ServiceConfig serviceConfig()
{
    std::lock_guard<std::mutex> lock(configMutex());
    return configValue();
}

void setServiceConfig(const ServiceConfig& config)
{
    std::lock_guard<std::mutex> lock(configMutex());
    configValue() = config;
}

ServiceConfig loadServiceConfig(const IniFile& ini)
{
    ServiceConfig config;
    auto read = [&](const char* key, Text& field) {
        const Text value = ini.value(kServiceSection, key);
        if (!value.empty())
            field = value;
    };
    read("webcastHost", config.webcastHost);
    read("shortLinkHost", config.shortLinkHost);
    read("webDomain", config.webDomain);
    read("webApiHost", config.webApiHost);
    read("appApiHost", config.appApiHost);
    read("promoDocument", config.promoDocument);
    read("pictureHost", config.pictureHost);
    read("browserPage", config.browserPage);
    config.strictTls = ini.value(kServiceSection, "strictTls") == kTrueText;
    return config;
}

} // namespace qingtong

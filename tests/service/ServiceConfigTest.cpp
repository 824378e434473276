// The [service] section of Config.ini and the process-wide configuration.
#include "service/ServiceConfig.h"

#include <gtest/gtest.h>

#include "platform/IniFile.h"
#include "platform/files.h"
#include "support/TempFolder.h"

namespace qingtong {
namespace {

using test::TempFolder;

TEST(ServiceConfig, ReadFromConfigWithDefaults)
{
    TempFolder run;
    ServiceConfig defaults;
    EXPECT_EQ(loadServiceConfig(IniFile(run / "Config.ini")).webcastHost, defaults.webcastHost);

    ASSERT_TRUE(writeTextFile(run / "Config.ini",
                              "[service]\r\nwebcastHost=127.0.0.1:8443\r\nappApiHost=\r\nstrictTls=\xD5\xE6\r\n"));
    const ServiceConfig config = loadServiceConfig(IniFile(run / "Config.ini"));
    EXPECT_EQ(config.webcastHost, "127.0.0.1:8443");
    EXPECT_EQ(config.appApiHost, defaults.appApiHost);  // empty means the default
    EXPECT_EQ(config.promoDocument, "");
    EXPECT_TRUE(config.strictTls);

    setServiceConfig(config);
    EXPECT_EQ(serviceConfig().webcastHost, "127.0.0.1:8443");
    setServiceConfig(defaults);
}

} // namespace
} // namespace qingtong

// The [service] section of Config.ini and the process-wide configuration.
#include "service/ServiceConfig.h"

#include <gtest/gtest.h>

#include "platform/IniFile.h"
#include "platform/files.h"
#include "support/LogCapture.h"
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

// Config.ini may have been saved by any editor: 真 in GBK or UTF-8 and the usual English
// words turn certificate checks on; anything unknown leaves them off and says so.
TEST(ServiceConfig, SwitchesAndTimeOutAsPeopleWriteThem)
{
    struct Case {
        const char* strictTls;
        bool on;
        const char* timeout;
        int seconds;
        int warnings;
    };
    const Case cases[] = {
        {"\xD5\xE6", true, "15", 15, 0},            // 真 in GBK
        {"\xE7\x9C\x9F", true, " 30 ", 30, 0},      // 真 in UTF-8
        {"true", true, "1", 1, 0},
        {" YES ", true, "3600", 3600, 0},
        {"On", true, "", 15, 0},
        {"1", true, "0", 15, 1},
        {"\xBC\xD9", false, "3601", 15, 1},          // 假 in GBK
        {"\xE5\x81\x87", false, "-5", 15, 1},        // 假 in UTF-8
        {"false", false, "1.5", 15, 1},
        {"off", false, "x", 15, 1},
        {"no", false, "99999", 15, 1},
        {"0", false, "20", 20, 0},
        {"", false, "20", 20, 0},
        {"ture", false, "20", 20, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.strictTls) + " / " + c.timeout);
        TempFolder run;
        ASSERT_TRUE(writeTextFile(run / "Config.ini", std::string("[service]\r\nstrictTls=") + c.strictTls
                                                          + "\r\nqueryTimeoutSeconds=" + c.timeout + "\r\n"));
        test::LogCapture log;
        const ServiceConfig config = loadServiceConfig(IniFile(run / "Config.ini"));
        EXPECT_EQ(config.strictTls, c.on);
        EXPECT_EQ(config.queryTimeout, std::chrono::seconds(c.seconds));
        EXPECT_EQ(static_cast<int>(log.warnings().size()), c.warnings);
    }
}

} // namespace
} // namespace qingtong

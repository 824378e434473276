#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/Persistence.h"
#include "app/ServiceSettings.h"
#include "app/UserSchedule.h"
#include "platform/IniFile.h"
#include "support/TempFolder.h"

namespace qingtong {
namespace {

std::string fileText(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The two values of [service] as typed into Config.ini: a wrong one is refused with a reason
// that names the bounds, and its default is used.
TEST(ServiceSettingsTest, ValuesAreReadWithinTheirBounds)
{
    struct Case {
        const char* rate;
        const char* minutes;
        double expectedRate;
        int expectedMinutes;
        bool rateRefused;
        bool minutesRefused;
    };
    const Case cases[] = {
        {"", "", 1.5, 0, false, false},
        {"2", "15", 2, 15, false, false},
        {" 0.5 ", "0", 0.5, 0, false, false},
        {"0.05", "1440", 0.05, 1440, false, false},
        {"0.01", "1441", 1.5, 0, true, true},     // below and above the bounds
        {"25", "-3", 1.5, 0, true, true},
        {"1e3", "ten", 1.5, 0, true, true},       // no exponents, no words
        {"inf", "5.5", 1.5, 0, true, true},
        {"1.2.3", "99999999", 1.5, 0, true, true},
    };
    for (const Case& c : cases) {
        test::TempFolder folder;
        const Text dir = folder.path();
        IniFile ini(configPath(dir));
        if (*c.rate) {
            ASSERT_TRUE(ini.setValue("service", "requestsPerSecond", c.rate));
        }
        if (*c.minutes) {
            ASSERT_TRUE(ini.setValue("service", "maxCheckMinutes", c.minutes));
        }
        std::string problems;
        const ServiceSettings settings = loadServiceSettings(dir, &problems);
        EXPECT_DOUBLE_EQ(settings.requestsPerSecond, c.expectedRate) << c.rate;
        EXPECT_EQ(settings.maxCheckMinutes, c.expectedMinutes) << c.minutes;
        EXPECT_EQ(problems.find("requestsPerSecond") != std::string::npos, c.rateRefused) << problems;
        EXPECT_EQ(problems.find("maxCheckMinutes") != std::string::npos, c.minutesRefused) << problems;
        if (c.rateRefused) {
            EXPECT_NE(problems.find("from 0.05 to 20"), std::string::npos) << problems;
        }
    }
}

// The function all three faces call: values checked before anything is written, other users
// and keys kept, "all" and 0 remove what they stand for.
TEST(UserScheduleTest, ChangesAreCheckedThenWrittenKeepingTheRest)
{
    test::TempFolder folder;
    const Text dir = folder.path();
    const std::filesystem::path file = std::filesystem::path(dir) / kUserSettingsFileName;
    {
        std::ofstream out(file, std::ios::binary);
        out << "[900]\nhours=8-12\ncomments=on\n\n[901]\nmaxMinutes=30\n";
    }

    UserScheduleResult result = changeUserSchedule(dir, "900", {"19-2", "180"});
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(userScheduleText(result.settings), "观看时段 19-2，最长录制 180 分钟");
    EXPECT_EQ(userSettingsOf(dir, "900").value("comments"), "on");
    EXPECT_EQ(userSettingsOf(dir, "901").maxMinutes(), 30);

    struct Bad {
        std::optional<std::string> hours;
        std::optional<std::string> minutes;
        const char* said;
    };
    const Bad bad[] = {
        {"25-3", std::nullopt, "is not watch hours"},
        {"5-5", std::nullopt, "is not watch hours"},
        {"19-2", "-1", "is not a number of minutes"},
        {std::nullopt, "100001", "is not a number of minutes"},
        {"19-2", "three hours", "is not a number of minutes"},  // a good hours value is not written either
    };
    const std::string before = fileText(file);
    for (const Bad& b : bad) {
        result = changeUserSchedule(dir, "901", {b.hours, b.minutes});
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.message.find(b.said), std::string::npos) << result.message;
    }
    EXPECT_EQ(fileText(file), before);

    // Only the field given changes; the whole day and no cap leave no keys behind.
    ASSERT_TRUE(changeUserSchedule(dir, "900", {std::nullopt, "0"}).ok);
    EXPECT_EQ(userSettingsOf(dir, "900").watchHours()->text(), "19-2");
    ASSERT_TRUE(changeUserSchedule(dir, "900", {"all", std::nullopt}).ok);
    EXPECT_EQ(userSettingsOf(dir, "900").value("hours"), "");
    EXPECT_EQ(userScheduleText(userSettingsOf(dir, "900")), "");
    ASSERT_TRUE(changeUserSchedule(dir, "901", {"0-24", ""}).ok);
    EXPECT_TRUE(userSettingsOf(dir, "901").empty());
    EXPECT_EQ(fileText(file).find("[901]"), std::string::npos);
}

} // namespace
} // namespace qingtong

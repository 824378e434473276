// qingtong-cli add, run as a real process against the fake service.

#include "support/ServiceFixture.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <thread>
#include <fstream>

#include "support/ChildProcess.h"
#include "support/TempFolder.h"

namespace qingtong::test {
namespace {

class CliAdd : public ServiceTest {
protected:
    void SetUp() override
    {
        ServiceTest::SetUp();
        ASSERT_TRUE(fake.writeServiceConfig(dir));
        fake.addUserShortLink("kP9xQ2mZr7L", liveUser().secUid);
        fake.addRoomShortLink("Ab12Cd", liveUser().roomId);
        fake.addRoomShortLink("Ef34Gh", offlineUser().roomId);
        fake.addUserShareCode("aB3dE5fG7hJ", offlineUser().secUid);
        fake.addRoomShareCode("Hk8Jm2Np4Qr", liveUser().roomId, liveUser().secUid);
    }

    // Runs the program with the lines as arguments (or on standard input) and gives its exit code.
    int add(const std::vector<std::string>& lines, bool viaStdin = false)
    {
        std::vector<std::string> argv = {QINGTONG_CLI_PATH, "--dir", dir, "add"};
        std::string input;
        for (const std::string& l : lines) {
            if (viaStdin)
                input += l + "\n";
            else
                argv.push_back(l);
        }
        const ProcessResult run = runProcess(argv, input);
        output = run.out + run.err;
        return run.code;
    }

    TempFolder folder;
    const std::string dir = folder.path();
    std::string output;
};

TEST_F(CliAdd, EveryFormOfLineAddsItsUser)
{
    const std::string web = fake.webLinkUrl(offlineUser().secUid);
    const std::vector<std::string> lines = {
        fake.shortLinkUrl("kP9xQ2mZr7L"),
        web + "?from_ssr=1&u_code=x",
        web,
        fake.shortLinkUrl("Ab12Cd"),
        "7- #在抖音，记录美好生活#【青桐主播😀】正在直播，来和我一起支持Ta吧。复制下方链接，打开【抖音】，直接观看直播！ "
            + fake.shortLinkUrl("Ab12Cd") + " 9@7.com :4pm",
        "长按复制此条消息，打开抖音搜索，查看TA的更多作品。##aB3dE5fG7hJ##[抖音口令]",
        "4- 长按复制此条消息，打开抖音搜索，查看TA的直播间^^Hk8Jm2Np4Qr^^[抖音口令]",
    };
    EXPECT_EQ(add(lines), 0) << output;
    EXPECT_NE(output.find("正在解析 -> " + fake.shortLinkUrl("kP9xQ2mZr7L")), std::string::npos) << output;
    EXPECT_NE(output.find("添加完毕 -> 成功：7   失败：0"), std::string::npos) << output;
    // Two users, each listed once, in the order they were first added.
    EXPECT_EQ(readWholeFile(dir + "/userList.txt"),
              gbk("青桐主播") + "?--qingtong.tv--58712345678\r\n" + gbk("安静的人") + "--98765--3456789012345678901\r\n");
}

TEST_F(CliAdd, FailedLinesCountAndChangeNothing)
{
    {
        std::ofstream list(dir + "/userList.txt", std::ios::binary);
        list << "A--1--11\r\n";
    }
    // A room that is not live, an unknown link, a line of plain text; standard input this time.
    EXPECT_EQ(add({fake.shortLinkUrl("Ef34Gh"), fake.shortLinkUrl("Nope12"), "", "随便写的一行字"}, true), 1)
        << output;
    EXPECT_NE(output.find("添加完毕 -> 成功：0   失败：3"), std::string::npos) << output;
    EXPECT_EQ(readWholeFile(dir + "/userList.txt"), "A--1--11\r\n");
}

TEST_F(CliAdd, UpdatesAListedUserInPlace)
{
    {
        std::ofstream list(dir + "/userList.txt", std::ios::binary);
        list << "A--1--11\r\nold--old--3456789012345678901\r\nB--2--22\r\n";
    }
    EXPECT_EQ(add({"##aB3dE5fG7hJ##"}, true), 0) << output;
    EXPECT_EQ(readWholeFile(dir + "/userList.txt"),
              "A--1--11\r\n" + gbk("安静的人") + "--98765--3456789012345678901\r\nB--2--22\r\n");
}

// The lines of standard input may end in CR LF, LF or a lone CR.
TEST_F(CliAdd, EveryKindOfLineEndSeparatesLines)
{
    const ProcessResult run = runProcess({QINGTONG_CLI_PATH, "--dir", dir, "add"},
                                         fake.webLinkUrl(offlineUser().secUid) + "\r" + fake.shortLinkUrl("kP9xQ2mZr7L")
                                             + "\r");
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("添加完毕 -> 成功：2   失败：0"), std::string::npos) << run.out;
}

class CliAddRunning : public CliAdd {
protected:
    // Starts `qingtong-cli add LINE...` without waiting for it.
    pid_t start(const std::vector<std::string>& lines, const std::string& outName)
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int out = ::open((dir + "/" + outName).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(out, 2);
            std::vector<std::string> args = {QINGTONG_CLI_PATH, "--dir", dir, "add"};
            args.insert(args.end(), lines.begin(), lines.end());
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(QINGTONG_CLI_PATH, argv.data());
            ::_exit(127);
        }
        return pid;
    }
    // Exit status, or -1 when the process had not ended within the timeout.
    static int finish(pid_t pid, std::chrono::milliseconds timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) != pid) {
            if (std::chrono::steady_clock::now() > end) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    static bool waitFor(const std::function<bool()>& done)
    {
        for (int i = 0; i < 1000 && !done(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    }
};

// A list that can not be written (here: a full disk, as a file-size limit of 0 makes it) is
// no success: the terminal says so and the exit status is 1.
TEST_F(CliAddRunning, ListThatCanNotBeSavedIsReported)
{
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Output goes to a pipe, which no file-size limit touches.
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_FSIZE, &none);
        ::execl(QINGTONG_CLI_PATH, QINGTONG_CLI_PATH, "--dir", dir.c_str(), "add",
                fake.webLinkUrl(offlineUser().secUid).c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    output.clear();
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    EXPECT_EQ(finish(pid, std::chrono::seconds(10)), 1) << output;
    EXPECT_NE(output.find("添加完毕 -> 成功：1   失败：0"), std::string::npos) << output;
    EXPECT_NE(output.find("保存失败 -> 无法写入 userList.txt"), std::string::npos) << output;
    EXPECT_NE(output.find("the list could not be saved"), std::string::npos) << output;
    EXPECT_EQ(readWholeFile(dir + "/userList.txt"), "");
}

// A stop while a line waits on the service ends the run at once, with every user resolved
// before it saved; the lines not tried make the exit status 1.
TEST_F(CliAddRunning, StopKeepsTheUsersAddedSoFar)
{
    fake.setSlowDelay(std::chrono::seconds(30));
    fake.setFailure(FakeService::Endpoint::ShortLink, FakeService::Failure::Slow);
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        std::filesystem::remove(dir + "/userList.txt");
        fake.clearRequests();
        const pid_t pid = start({"##aB3dE5fG7hJ##", fake.shortLinkUrl("kP9xQ2mZr7L"), "##aB3dE5fG7hJ##"}, "out.txt");
        ASSERT_TRUE(waitFor([&] { return !fake.requests(FakeService::Endpoint::ShortLink).empty(); }));
        ::kill(pid, sig);
        EXPECT_EQ(finish(pid, std::chrono::seconds(5)), 1);
        output = readWholeFile(dir + "/out.txt");
        EXPECT_NE(output.find("添加已停止 -> 成功：1   失败：0   未处理：2"), std::string::npos) << output;
        EXPECT_EQ(readWholeFile(dir + "/userList.txt"), gbk("安静的人") + "--98765--3456789012345678901\r\n");
    }
}

// Two runs at once, the first still waiting on the service while the second adds and saves:
// the first's save keeps the second's user.
TEST_F(CliAddRunning, TwoRunsAtOnceKeepBothUsers)
{
    fake.setSlowDelay(std::chrono::milliseconds(1500));
    fake.setFailure(FakeService::Endpoint::UserInfo, FakeService::Failure::Slow, 1);
    const pid_t first = start({fake.webLinkUrl(liveUser().secUid)}, "first.txt");
    ASSERT_TRUE(waitFor([&] { return !fake.requests(FakeService::Endpoint::UserInfo).empty(); }));
    const pid_t second = start({fake.webLinkUrl(offlineUser().secUid)}, "second.txt");
    EXPECT_EQ(finish(second, std::chrono::seconds(10)), 0) << readWholeFile(dir + "/second.txt");
    EXPECT_EQ(finish(first, std::chrono::seconds(10)), 0) << readWholeFile(dir + "/first.txt");
    EXPECT_EQ(readWholeFile(dir + "/userList.txt"), gbk("安静的人") + "--98765--3456789012345678901\r\n" + gbk("青桐主播")
                                                    + "?--qingtong.tv--58712345678\r\n");
}

} // namespace
} // namespace qingtong::test

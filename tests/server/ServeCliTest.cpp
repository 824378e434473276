// qingtong-cli serve, settings and notify as real processes.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "platform/codePage.h"
#include "server/ServerFixture.h"
#include "support/TestHttpServer.h"

namespace qingtong {
namespace {

using namespace std::chrono_literals;
using test::readWholeFile;
using test::waitUntil;

#ifdef QINGTONG_CLI_PATH

// The program as a child process: its standard input is `input`, its output goes to files.
class CliProcess {
public:
    CliProcess(const std::filesystem::path& dir, std::vector<std::string> args, const std::string& input = "",
               std::vector<std::string> env = {})
        : m_out((dir / "cli-out.txt").string()), m_err((dir / "cli-err.txt").string())
    {
        // The read end becomes the child's standard input and the write end stays with the parent;
        // if the pipe can not be made, no child is started.
        int in[2];
        if (::pipe(in) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], 0);
            ::close(in[1]);
            // O_TRUNC on fixed names in `dir` means each new process in the same directory wipes
            // the previous one's output, so read out() and err() before starting the next.
            const int out = ::open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            ::dup2(err, 2);
            // putenv keeps the pointer rather than a copy, which holds here because `env` lives in
            // the child until execv replaces it.
            for (const std::string& e : env)
                ::putenv(const_cast<char*>(e.c_str()));
            // argv[0] is the program path; `args` is taken by value, so data() gives the writable
            // char pointers execv expects.
            std::vector<char*> argv{const_cast<char*>(QINGTONG_CLI_PATH)};
            for (std::string& a : args)
                argv.push_back(a.data());
            // execv needs the argument array to end with a null pointer.
            argv.push_back(nullptr);
            ::execv(QINGTONG_CLI_PATH, argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        // All input is written up front, and the write end is then closed so the child reads end
        // of input after it, for example after "s3cret\n".
        if (!input.empty())
            (void)!::write(in[1], input.data(), input.size());
        ::close(in[1]);
    }
    // A child still running, one that wait() never saw end, is killed and reaped so no process or
    // zombie outlives the test.
    ~CliProcess()
    {
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // Exit code, -1 when it did not end in time.
    int wait(std::chrono::milliseconds timeout = 10s)
    {
        // waitpid with WNOHANG is polled; it returns m_pid only once the child has ended and been
        // reaped.
        int status = 0;
        if (!waitUntil([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, timeout))
            return -1;
        m_ended = true;
        // Follows the shell convention: a normal exit gives its code, and a death by signal gives
        // 128 plus the signal, so SIGKILL gives 137.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    void signal(int sig) { ::kill(m_pid, sig); }
    std::string out() const { return readWholeFile(m_out); }
    std::string err() const { return readWholeFile(m_err); }
    // The server listens on port 0, so the real port is known only from its "serving" line; this
    // polls standard output for up to 10 s and returns 0 if it never appears.
    int servedPort()
    {
        std::smatch m;
        // `text` is declared outside the lambda because the match holds iterators into it, and
        // m[1] is read after the lambda returns.
        std::string text;
        waitUntil([&] {
            text = out();
            return std::regex_search(text, m, std::regex("serving http://127\\.0\\.0\\.1:(\\d+)/"));
        }, 10s);
        return m.empty() ? 0 : std::stoi(m[1]);
    }

private:
    std::string m_out;
    std::string m_err;
    pid_t m_pid = -1;
    // Set once the child is reaped, so the destructor does not signal a pid that may since belong
    // to another process.
    bool m_ended = false;
};

class ServeCliTest : public test::ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        ASSERT_TRUE(service.writeServiceConfig(m_root.string()));
        // The user list is written in the ANSI code page with CRLF, one row as name--site--id.
        std::ofstream(m_root / "userList.txt", std::ios::binary) << utf8ToAnsi("青桐主播--qingtong.tv--58712345678\r\n");
        // Append mode adds these sections after whatever writeServiceConfig already wrote.
        std::ofstream(m_root / "Config.ini", std::ios::binary | std::ios::app)
            << "[softSet]\r\nsave=" << downloadFolder() << "\r\n[record]\r\nminFreeMegabytes=0\r\n";
    }
    // Every process gets --dir pointing at the fixture's root, so all of them share one Config.ini
    // and user list.
    std::vector<std::string> cli(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"--dir", m_root.string()});
        return args;
    }
};

// A password is needed before serving on an address that other machines reach; it is kept
// only as a salted hash.
TEST_F(ServeCliTest, PasswordBeforeServingBeyondLoopback)
{
    // Exit code 1 means refused for lack of a password; an unparsable address gives exit code 2.
    CliProcess refused(m_root, cli({"serve", "--listen", "0.0.0.0:0"}));
    EXPECT_EQ(refused.wait(), 1);
    EXPECT_NE(refused.err().find("settings --password"), std::string::npos) << refused.err();
    CliProcess bad(m_root, cli({"serve", "--listen", "somewhere"}));
    EXPECT_EQ(bad.wait(), 2);

    CliProcess set(m_root, cli({"settings", "--password"}), "s3cret\n");
    ASSERT_EQ(set.wait(), 0) << set.err();
    EXPECT_NE(set.out().find("password: set"), std::string::npos) << set.out();
    const std::string ini = readWholeFile((m_root / "Config.ini").string());
    // The stored value has the form pbkdf2-sha256$<digits>$<field>$<field>, and the plain password
    // appears nowhere in the file.
    EXPECT_TRUE(std::regex_search(ini, std::regex("\\[server\\]\r\npassword=pbkdf2-sha256\\$\\d+\\$\\S+\\$\\S+\r\n"))) << ini;
    EXPECT_EQ(ini.find("s3cret"), std::string::npos);

    CliProcess empty(m_root, cli({"settings", "--password"}), "\n");
    EXPECT_EQ(empty.wait(), 1);
    CliProcess cleared(m_root, cli({"settings", "--no-password", "--listen", "0.0.0.0:8020", "--min-free-mb", "512"}));
    ASSERT_EQ(cleared.wait(), 0);
    EXPECT_NE(cleared.out().find("password: not set\n"), std::string::npos);
    EXPECT_NE(cleared.out().find("listen: 0.0.0.0:8020\n"), std::string::npos);
    EXPECT_NE(cleared.out().find("minFreeMegabytes: 512\n"), std::string::npos);
    for (const char* wrong : {"--min-free-mb", "--webhooks", "--listen", "--desktop"}) {
        CliProcess p(m_root, cli({"settings", wrong, "file:///x"}));
        EXPECT_EQ(p.wait(), 2) << wrong;
    }
}

// Under systemd every line on standard error carries its syslog priority, so the journal files
// it at the right level; the API on loopback takes the run's token, which ends with the run; a
// stop ends the recording cleanly and its notification still goes out.
TEST_F(ServeCliTest, JournalLinesAndACleanStopWithItsNotification)
{
    test::TestHttpServer receiver;
    receiver.route("/hook", test::ScriptedResponse{});
    std::ofstream(m_root / "Config.ini", std::ios::binary | std::ios::app)
        << "[notify]\r\nwebhooks=" << receiver.url("/hook") << "\r\n";

    // JOURNAL_STREAM in the environment is what makes standard error carry <N> priority prefixes;
    // the short pauses let a sweep reach the row quickly.
    CliProcess serve(m_root, cli({"--verbose", "serve", "--listen", "127.0.0.1:0", "--row-pause-ms", "10", "--sweep-pause-ms", "100"}),
                     "", {"JOURNAL_STREAM=8:12345"});
    const int port = serve.servedPort();
    ASSERT_GT(port, 0) << serve.out() << serve.err();
    // On loopback the API takes the run's token, readable by the owner only and printed in
    // the link to open.
    const std::filesystem::path tokenFile = m_root / "serve.token";
    struct stat info {};
    ASSERT_EQ(::stat(tokenFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string token = readWholeFile(tokenFile.string());
    // 64 token characters plus a trailing newline, which pop_back removes before the token is
    // compared and sent.
    ASSERT_EQ(token.size(), 65u) << token;
    token.pop_back();
    EXPECT_NE(serve.out().find("open http://127.0.0.1:" + std::to_string(port) + "/#token=" + token), std::string::npos)
        << serve.out();
    httplib::Client http("127.0.0.1", port);
    // With no token the request gets 401; with the bearer token it is retried until the row shows
    // the downloading state.
    EXPECT_EQ(http.Get("/api/users")->status, 401);
    http.set_bearer_token_auth(token);
    ASSERT_TRUE(waitUntil([&] {
        auto res = http.Get("/api/users");
        return res && res->body.find("正在下载") != std::string::npos;
    }, 10s));
    serve.signal(SIGTERM);
    EXPECT_EQ(serve.wait(), 0) << serve.err();
    EXPECT_FALSE(std::filesystem::exists(tokenFile));   // the secret ends with the run
    EXPECT_EQ(serve.err().find(token), std::string::npos);   // and is never logged

    const std::string err = serve.err();
    std::size_t lines = 0;
    // Each newline-ended line must start with <3>, <4>, <6> or <7>; when the text ends in '\n',
    // the loop stops there without testing an empty line.
    for (std::size_t pos = 0; pos < err.size();) {
        const std::size_t end = err.find('\n', pos);
        const std::string line = err.substr(pos, end - pos);
        EXPECT_TRUE(std::regex_match(line, std::regex("<[3467]>.*"))) << line;
        ++lines;
        pos = end == std::string::npos ? err.size() : end + 1;
    }
    EXPECT_GT(lines, 3u);
    EXPECT_NE(err.find("<6>当前状态 -> 监控任务被停止。"), std::string::npos) << err;

    // The webhook bodies are scanned for a live event and for a recordingFinished event whose
    // endText marks the stop.
    bool live = false;
    bool finished = false;
    for (const auto& r : receiver.requests()) {
        live = live || r.body.find(R"("event":"live")") != std::string::npos;
        finished = finished || (r.body.find(R"("event":"recordingFinished")") != std::string::npos
                                && r.body.find(R"("endText":"下载终止")") != std::string::npos);
    }
    EXPECT_TRUE(live);
    EXPECT_TRUE(finished);
}

TEST_F(ServeCliTest, NotifyTestAndNotifyOnlyMarks)
{
    test::TestHttpServer receiver;
    receiver.route("/hook", test::ScriptedResponse{});
    // A URL on a port that refuses connections, used as a webhook that must fail.
    const std::string refused = "http://127.0.0.1:" + std::to_string(test::TestHttpServer::refusedPort()) + "/x";

    // With no webhooks configured, a test notification exits with 1.
    CliProcess none(m_root, cli({"notify", "--test"}));
    EXPECT_EQ(none.wait(), 1);
    CliProcess set(m_root, cli({"settings", "--webhooks", receiver.url("/hook")}));
    ASSERT_EQ(set.wait(), 0) << set.err();
    CliProcess ok(m_root, cli({"notify", "--test"}));
    EXPECT_EQ(ok.wait(), 0);
    EXPECT_EQ(ok.out(), receiver.url("/hook") + ": delivered (HTTP 200)\n");
    EXPECT_EQ(receiver.requests().size(), 1u);
    // The two webhooks are separated by a space; one failing makes the whole run exit 1, and each
    // URL gets its own result line.
    CliProcess two(m_root, cli({"settings", "--webhooks", receiver.url("/hook") + " " + refused}));
    ASSERT_EQ(two.wait(), 0);
    CliProcess partly(m_root, cli({"notify", "--test"}));
    EXPECT_EQ(partly.wait(), 1);
    EXPECT_NE(partly.out().find(refused + ": failed: can not connect"), std::string::npos) << partly.out();

    // Row 1 is marked by writing its id to notifyOnly.txt, and userList.txt stays byte for byte as
    // it was.
    CliProcess mark(m_root, cli({"notify", "--only", "1", "on"}));
    ASSERT_EQ(mark.wait(), 0) << mark.err();
    EXPECT_NE(mark.out().find("notify only: [1] 青桐主播"), std::string::npos) << mark.out();
    EXPECT_EQ(readWholeFile((m_root / "notifyOnly.txt").string()), "58712345678\r\n");
    EXPECT_EQ(readWholeFile((m_root / "userList.txt").string()), utf8ToAnsi("青桐主播--qingtong.tv--58712345678\r\n"));
    // The list has a single row, so row 2 is a usage error.
    CliProcess wrongRow(m_root, cli({"notify", "--only", "2", "on"}));
    EXPECT_EQ(wrongRow.wait(), 2);
}

#endif

} // namespace
} // namespace qingtong

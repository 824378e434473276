// qingtong-cli convert: remuxes FLV recordings already on disk to MP4 beside them (the index
// at the front, nothing decoded), each checked before it takes its name.

#include <ctime>
#include <filesystem>
#include <ostream>
#include <stop_token>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/Terminal.h"
#include "platform/log.h"
#include "platform/stopEvents.h"
#include "post/Conversion.h"
#include "post/Mp4Remux.h"

namespace qingtong::cli {
namespace {

const char* const kUsage = "convert FILE... --mp4 [--remove-flv]";

// A file-system path as it may stand on a line of the terminal: control characters escaped.
std::string printable(const std::string& path) { return log::excerpt(path, 4096); }

// The stop events (held since the program's start) taken on a thread of their own: the first
// one asks the conversion under way to stop.
class SignalStop {
public:
    SignalStop() : m_listener([this](int) { m_source.request_stop(); }) {}
    std::stop_token token() const { return m_source.get_token(); }

private:
    std::stop_source m_source;
    StopListener m_listener;
};

int runConvert(Env& env, const std::vector<std::string>& args)
{
    std::vector<std::string> files;
    bool mp4 = false;
    bool removeFlv = false;
    for (const std::string& arg : args) {
        if (arg == "--mp4")
            mp4 = true;
        else if (arg == "--remove-flv")
            removeFlv = true;
        else if (!arg.empty() && arg[0] == '-' && arg != "-")
            return usageError(env.err, kUsage, "unknown option " + printable(arg));
        else
            files.push_back(arg);
    }
    if (!mp4 || files.empty())
        return usageError(env.err, kUsage, files.empty() ? "no file given" : "say what to convert to: --mp4");
    SignalStop stop;
    int failures = 0;
    for (const std::string& file : files) {
        if (stop.token().stop_requested())
            break;
        const std::string target = post::mp4PathFor(file);
        const post::RemuxResult result = post::remuxFlvToMp4(file, target, stop.token());
        if (!result.ok) {
            ++failures;
            env.err << "qingtong-cli: " << printable(file) << ": " << result.error
                    << (result.stopped ? "" : ", nothing written") << '\n';
            continue;
        }
        const post::RemuxFigures& f = result.figures;
        env.out << printable(target) << ": " << f.videoFrames << " pictures, " << f.audioFrames << " sound frames, "
                << static_cast<long long>(f.mp4Seconds * 10 + 0.5) / 10.0 << " s";
        if (f.droppedFrames > 0)
            env.out << ", " << f.droppedFrames << " frames before their configuration left out";
        env.out << '\n';
        if (removeFlv) {
            std::error_code ec;
            std::filesystem::remove(std::filesystem::path(std::u8string(file.begin(), file.end())), ec);
            if (ec) {
                ++failures;
                env.err << "qingtong-cli: " << printable(file) << " could not be removed: " << ec.message() << '\n';
            }
        }
    }
    if (stop.token().stop_requested()) {
        env.err << "qingtong-cli: stopped; no partial MP4 is left\n";
        return 1;
    }
    return failures == 0 ? 0 : 1;
}

} // namespace

QINGTONG_CLI_COMMAND_TAKING_SIGNALS(convert, kUsage, runConvert)

} // namespace qingtong::cli

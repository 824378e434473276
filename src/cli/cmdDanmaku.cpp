// qingtong-cli danmaku: turns a recording's comment file (NAME.xml) into NAME.ass, scrolling
// subtitles for players that take no comment XML.

#include <ostream>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/Terminal.h"
#include "danmaku/DanmakuFile.h"
#include "danmaku/DanmakuRecorder.h"
#include "platform/log.h"

namespace qingtong::cli {
namespace {

const char* const kUsage = "danmaku FILE.xml... --ass";

// A file-system path as it may stand on a line of the terminal: control characters escaped.
std::string shown(const std::string& path)
{
    return log::excerpt(path, 4096);
}

int runDanmaku(Env& env, const std::vector<std::string>& args)
{
    bool ass = false;
    std::vector<std::string> files;
    for (const std::string& arg : args) {
        if (arg == "--ass")
            ass = true;
        else if (!arg.empty() && arg[0] == '-')
            return usageError(env.err, kUsage, "unknown option " + arg);
        else
            files.push_back(arg);
    }
    if (files.empty())
        return usageError(env.err, kUsage, "danmaku needs a comment file");
    if (!ass)
        return usageError(env.err, kUsage, "say what to make: --ass");
    int result = 0;
    for (const std::string& xml : files) {
        std::string assPath = danmaku::DanmakuRecorder::besideVideo(xml, ".ass");
        std::string error;
        if (!danmaku::convertXmlToAss(xml, assPath, error)) {
            env.err << "qingtong-cli: " << shown(xml) << ": " << error << '\n';
            result = 1;
            continue;
        }
        env.out << shown(xml) << " -> " << shown(assPath) << '\n';
    }
    return result;
}

} // namespace

QINGTONG_CLI_COMMAND(danmaku, kUsage, runDanmaku)

} // namespace qingtong::cli

#include "addobject/AddObject.h"

#include <algorithm>
#include <optional>

#include "app/Persistence.h"
#include "platform/codePage.h"
#include "platform/log.h"
#include "platform/net/CancelScope.h"
#include "platform/textRoutines.h"
#include "service/Queries.h"

namespace qingtong {

namespace {

// Texts of the add window, as GBK bytes (the table's code page).
const Text kAdding = "\xd5\xfd\xd4\xda\xcc\xed\xbc\xd3..";                        // 正在添加..
const Text kResolving = "\xd5\xfd\xd4\xda\xbd\xe2\xce\xf6 -> ";                   // 正在解析 -> 
const Text kDoneSuccess = "\xcc\xed\xbc\xd3\xcd\xea\xb1\xcf -> \xb3\xc9\xb9\xa6\xa3\xba"; // 添加完毕 -> 成功：
const Text kDoneFailure = "   \xca\xa7\xb0\xdc\xa3\xba";                             //    失败：
const Text kStopped = "\xcc\xed\xbc\xd3\xd2\xd1\xcd\xa3\xd6\xb9 -> \xb3\xc9\xb9\xa6\xa3\xba"; // 添加已停止 -> 成功：
const Text kNotTried = "   \xce\xb4\xb4\xa6\xc0\xed\xa3\xba";                           //    未处理：
// 保存失败 -> 无法写入 userList.txt，新添加的用户仍在列表中，下次保存时写入
const Text kSaveFailed = "\xb1\xa3\xb4\xe6\xca\xa7\xb0\xdc -> \xce\xde\xb7\xa8\xd0\xb4\xc8\xeb userList.txt"
                         "\xa3\xac\xd0\xc2\xcc\xed\xbc\xd3\xb5\xc4\xd3\xc3\xbb\xa7\xc8\xd4\xd4\xda\xc1\xd0\xb1\xed"
                         "\xd6\xd0\xa3\xac\xcf\xc2\xb4\xce\xb1\xa3\xb4\xe6\xca\xb1\xd0\xb4\xc8\xeb";

// The lines of the input, trimmed, without the empty ones. CR LF (the add window), a bare
// LF (a terminal, a pasted file) and a lone CR each end a line.
std::vector<Text> inputLines(const Text& text)
{
    std::vector<Text> lines = textLines(text);
    for (Text& line : lines)
        line = trimBlanks(line);
    lines.erase(std::remove(lines.begin(), lines.end(), Text()), lines.end());
    return lines;
}

// Writes the user into the row that lists the user id, or into a new row at the end, in one
// step of the table, so rows deleted or added meanwhile by others are never written by mistake.
void writeUserRow(MonitorList& list, const UserInfo& info)
{
    const std::string userId = ansiToUtf8(info.userId);
    list.updateOrAppendUser(userId, [&](MonitorRecord& row, int) {
        row.nickname = ansiToUtf8(info.nickname);
        row.account = ansiToUtf8(info.displayId);
        row.userId = userId;
    });
}

} // namespace

BatchCounts addObjectBatch(AppContext& context, AddView& view, const std::atomic<bool>* stop)
{
    BatchCounts counts;
    view.setButtonEnabled(false);
    // Rows still being loaded at start-up could not be found by user id, and their users
    // would be added a second time.
    context.waitUntilLoaded();
    const std::vector<Text> lines = inputLines(view.inputText());
    view.setLabel(kAdding);

    std::optional<net::CancelScope> cancel;
    if (stop)
        cancel.emplace(*stop);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const Text& line = lines[i];
        if (stop && stop->load()) {
            counts.notTried = static_cast<int>(lines.size() - i);
            break;
        }
        view.setStatus(kResolving + line);
        const ResolvedLine resolved = resolveLine(line);
        if (resolved.failure.kind == FailureKind::Cancelled) {
            counts.notTried = static_cast<int>(lines.size() - i);
            break;
        }
        if (resolved.failure.failed()) {
            // The query that failed has said why in the log.
            ++counts.failure;
            view.lineDone(line, false, resolved.user);
            continue;
        }
        UserInfo info = resolved.user;
        // Texts of the service go into the table as they can be stored in userList.txt, so a
        // nickname can not break the file's lines and the row reads the same after a restart.
        info.nickname = listFieldText(info.nickname);
        info.displayId = listFieldText(info.displayId);
        info.userId = listFieldText(info.userId);
        // A user without a user id can be neither monitored nor told apart from another row
        // without one, so it counts as a failure rather than a row that never works.
        if (info.userId.empty()) {
            log::warn("add: {} names a user without a user id; not added", log::text(line));
            ++counts.failure;
            view.lineDone(line, false, info);
            continue;
        }
        writeUserRow(context.list, info);
        log::info("add: {} (user {}) from {}", log::text(info.nickname), log::text(info.userId), log::text(line));
        ++counts.success;
        // Saved at once, so a stop, a crash or a kill loses nothing that was just added. A
        // save that fails leaves the user in the table, and the next save writes it too.
        counts.saveError.clear();
        counts.saved = saveMonitorList(context, &counts.saveError);
        view.lineDone(line, true, info);
    }
    if (counts.notTried > 0)
        log::info("add: stopped with {} lines added, {} failed and {} not tried", counts.success, counts.failure,
                  counts.notTried);
    else
        log::info("add: {} lines added, {} failed", counts.success, counts.failure);

    Text done = (counts.notTried > 0 ? kStopped : kDoneSuccess) + numberText(counts.success) + kDoneFailure
        + numberText(counts.failure);
    if (counts.notTried > 0)
        done += kNotTried + numberText(counts.notTried);
    view.setStatus(done);
    view.setLabel(done);
    if (!counts.saved)
        view.setStatus(kSaveFailed);
    view.setButtonEnabled(true);
    return counts;
}

} // namespace qingtong

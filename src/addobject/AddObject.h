#pragma once

#include <atomic>
#include <string>

#include "app/AppContext.h"
#include "platform/Text.h"
#include "service/UserInfo.h"

namespace qingtong {

// What the add batch needs of its window (the add window, or the terminal).
// Called from the batch's own thread.
class AddView {
public:
    virtual ~AddView() = default;
    virtual Text inputText() = 0;
    virtual void setButtonEnabled(bool enabled) = 0;
    virtual void setLabel(const Text& text) = 0;
    virtual void setStatus(const Text& text) = 0;
    // The outcome of one line (trimmed), as soon as it is known; `info` holds the user when
    // it was added or updated.
    virtual void lineDone(const Text& /*line*/, bool /*added*/, const UserInfo& /*info*/) {}
};

struct BatchCounts {
    int success = 0;
    int failure = 0;
    int notTried = 0;       // lines left when the batch was stopped
    bool saved = true;      // false: userList.txt could not be written (the rows stay in the table)
    std::string saveError;  // why not, for the terminal
};

// Resolves every line of the view's input and writes one row per user (updating a row
// whose user id is already listed), saving userList.txt after each user, so a batch that is
// stopped or killed keeps every user it had resolved. Lines end at CR LF, LF or a lone CR.
// When `stop` is given and raised, the exchange under way is abandoned within about a
// second and the batch ends with the lines not yet tried counted in notTried.
BatchCounts addObjectBatch(AppContext& context, AddView& view, const std::atomic<bool>* stop = nullptr);

} // namespace qingtong

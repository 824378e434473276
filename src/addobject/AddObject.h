#pragma once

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
};

// Resolves every line of the view's input and writes one row per user (updating a row
// whose user id is already listed). Saves userList.txt after the batch.
BatchCounts addObjectBatch(AppContext& context, AddView& view);

} // namespace qingtong

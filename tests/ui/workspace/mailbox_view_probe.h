#pragma once
// The tests' door to the list settings that only MessageListState sets in
// the program: a test can put the view in a state the rules would not reach
// in one step (a selection hidden by a later search).
#include "ui/workspace/mailbox_view.h"

namespace veltrano {

struct MailboxViewProbe {
    static void setSelection(MailboxView &view, bool on, QSet<MailboxView::MessageKey> keys)
    {
        view.setSelection(on, std::move(keys));
    }
    static void setSearchText(MailboxView &view, QString text) { view.setSearchText(std::move(text)); }
};

} // namespace veltrano

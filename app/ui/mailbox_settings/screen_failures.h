#pragma once
// The status sentence a mailbox-settings screen shows for a failed action:
// the failure's own sentence for the kinds whose sentences are written for
// the user on these screens, else the screen's fixed fallback.

#include <QString>

#include <exception>

namespace veltrano::mailbox_settings {

enum class ShownKinds {
    state,         // state errors only
    formatAndState // format and state errors, and a busy operation gate
};

QString statusSentence(std::exception_ptr failure, ShownKinds shown, const QString &fallback);

} // namespace veltrano::mailbox_settings

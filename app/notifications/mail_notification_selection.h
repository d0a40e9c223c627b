#pragma once
// What a mail notification points at, and its text form (the payload that
// travels with the notification and with push data). The payload is outside
// input: parse() accepts only the documented shapes and answers none for
// anything else, never an exception.
//
// A selection names one message when it has a graphId (a Graph message) or
// both uid and uidValidity (an IMAP message). The account is named by
// accountId, or indirectly by monitor.

#include <QString>

#include <cstdint>
#include <optional>

namespace veltrano {

struct MailNotificationSelection {
    std::optional<QString> monitor;
    std::optional<QString> accountId;
    std::optional<std::uint32_t> uid;         // only together with uidValidity
    std::optional<std::uint32_t> uidValidity; // only together with uid
    std::optional<QString> graphId;           // never together with uid/uidValidity
    std::optional<QString> groupKey;

    bool operator==(const MailNotificationSelection &) const = default;

    bool namesImapMessage() const noexcept { return uid.has_value() && uidValidity.has_value(); }
    bool namesMessage() const noexcept { return graphId.has_value() || namesImapMessage(); }

    // None for an absent or malformed payload; never throws.
    static std::optional<MailNotificationSelection> parse(const std::optional<QString> &payload) noexcept;

    // The bare monitor text when nothing else would be written, else a JSON
    // object ("k", "m", "a", "g", then "u" and "v" when both are set).
    // ArgumentError for a selection with nothing to write.
    QString encode() const;

    static bool isValidMonitor(const QString &text);
    static bool isValidAccountId(const QString &text);
    static bool isValidGroupKey(const QString &text);
    static bool isValidGraphId(const QString &text);
};

} // namespace veltrano

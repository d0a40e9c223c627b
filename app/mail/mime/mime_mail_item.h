#pragma once
// An IMAP message as a MailItem. Header listings give header-only messages
// and get items without body; a whole-message download gives the full
// message with its prepared body and gets the item with its attachments.
//
// Every header is read through safeHeaderValue: a header that cannot be
// read gives a fixed replacement, never a failure, so one malformed message
// cannot break a list.

#include "domain/mail_item.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace veltrano::mime {

class MimeMessage;

// What the IMAP answer says about the message beside its MIME text.
struct ImapMessageState {
    std::optional<qint64> uid;
    QStringList flags;
};

// Where the message was read from and what was downloaded.
struct MailItemSource {
    QString folder{};
    qint64 uidValidity = 0;
    bool bodyLoaded = false;
    // Normalised content ids that the HTML body refers to (inline pictures).
    QStringList inlineImageIds{};
    // The body prepared by parseMessageBody; used when bodyLoaded.
    QString parsedBody{};
    std::optional<QString> parsedFormattedBody{};
};

inline constexpr qsizetype kMaxItemAttachments = 100;
inline constexpr qsizetype kMaxAttachmentBytes = 10'485'760;

// Fails (FormatError) only for a message without UID.
MailItem mailItem(const MimeMessage &message, const ImapMessageState &state, const MailItemSource &source);

} // namespace veltrano::mime

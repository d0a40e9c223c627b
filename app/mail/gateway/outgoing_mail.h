#pragma once
// A message the composer wants sent: its checks, its envelope and its MIME
// text.
//
// Address fields are the text the user typed: a blank field holds no
// address; otherwise the text is split at every "," and ";" and each piece,
// trimmed, is one bare address. The envelope is To, then Cc, then Bcc,
// keeping the first occurrence of each exact address text, so an address
// given twice gets one RCPT.
//
// Bcc addresses never reach a header the recipients receive: the message
// for them is rendered without Bcc; the sender's own copy (the Sent folder,
// or Graph, which takes Bcc from the MIME text and delivers without it)
// carries it.

#include "domain/client_account.h"
#include "domain/mail_attachment.h"
#include "domain/reply_context.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrano::gateway {

inline constexpr qsizetype kMaxSendAttachments = 10;
inline constexpr qint64 kMaxSendAttachmentBytes = 10'485'760;
inline constexpr qsizetype kMaxAttachmentNameLength = 240;

struct OutgoingMailInput {
    QString to;
    QString subject;
    QString body; // plain text
    QList<MailAttachment> attachments;
    QString bcc;
    QString cc;
    std::optional<QString> html;
    ReplyContext replyContext;
};

struct OutgoingMail {
    QString from; // the account's address (MAIL FROM)
    QStringList to, cc, bcc;
    QStringList envelope;
    QByteArray message;        // for the recipients: no Bcc header
    QByteArray messageWithBcc; // the sender's copy; the same without Bcc
};

// The addresses of one field.
QStringList addressField(const QString &text);
// To, Cc, Bcc in order, each exact address text once.
QStringList envelopeRecipients(const QStringList &to, const QStringList &cc, const QStringList &bcc);
// At most 10 attachments of at most 10,485,760 bytes in all, each with its
// bytes, a declared size equal to their number, and a name of 1 to 240
// characters without control characters.
bool attachmentsSendable(const QList<MailAttachment> &attachments);

// Everything that can be refused before a connection, in this order: the
// reply context and the account (their FormatErrors), the recipients and
// subject (MailFailure with mailSendInputError's sentence), the attachments
// (MailFailure "Attachments must be downloaded and total no more than 10
// MB."). None is transient.
void checkOutgoingMail(const ClientAccount &account, const OutgoingMailInput &input);

// The message of a checked input, dated `now`, with a new Message-Id in the
// domain of the account's address. CPU work: the attachments are encoded.
OutgoingMail buildOutgoingMail(const ClientAccount &account, const OutgoingMailInput &input, const QDateTime &now);

} // namespace veltrano::gateway

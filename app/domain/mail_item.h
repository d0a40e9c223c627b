#pragma once
// One message as the application sees it. Records are values: a change makes
// a new record through copyWith. A message that only has its header (a list
// entry) has bodyLoaded false, an empty body, no formatted body and no
// attachments.

#include "domain/reply_context.h"
#include "domain/mail_attachment.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrano {

class MailItem {
public:
    struct Fields {
        qint64 uid = 0;      // IMAP UID in its folder; 0 for a Graph message
        qint64 validity = 0; // UIDVALIDITY when listed; 0 for a Graph message
        std::optional<QString> graphId{};
        QString folder{}; // folder path; the Graph folder id for Graph accounts
        QString from{};   // display text of the sender
        QString email{};  // sender address, "" when unknown
        QString subject{};
        QString body{}; // readable plain text; "" while not loaded
        std::optional<QString> formattedBody{};
        QDateTime date{};
        ReplyContext replyContext{};
        bool read = false;
        bool starred = false;
        bool bodyLoaded = false;
        bool attachmentsTruncated = false;
        QList<MailAttachment> attachments{};
        QStringList toAddresses{};
        QStringList ccAddresses{};
        QStringList replyToAddresses{};

        bool operator==(const Fields &) const = default;
    };

    // What copyWith may change; an absent member keeps the current value,
    // except as described at copyWith.
    struct Changes {
        std::optional<QList<MailAttachment>> attachments{};
        std::optional<bool> attachmentsTruncated{};
        std::optional<QString> body{};
        std::optional<bool> bodyLoaded{};
        std::optional<QString> folder{};
        std::optional<QString> formattedBody{};
        std::optional<bool> read{};
        std::optional<bool> starred{};
    };

    explicit MailItem(Fields fields) : _f(std::move(fields)) {}

    qint64 uid() const { return _f.uid; }
    qint64 validity() const { return _f.validity; }
    const std::optional<QString> &graphId() const { return _f.graphId; }
    const QString &folder() const { return _f.folder; }
    const QString &from() const { return _f.from; }
    const QString &email() const { return _f.email; }
    const QString &subject() const { return _f.subject; }
    const QString &body() const { return _f.body; }
    const std::optional<QString> &formattedBody() const { return _f.formattedBody; }
    const QDateTime &date() const { return _f.date; }
    const ReplyContext &replyContext() const { return _f.replyContext; }
    bool read() const { return _f.read; }
    bool starred() const { return _f.starred; }
    bool bodyLoaded() const { return _f.bodyLoaded; }
    bool attachmentsTruncated() const { return _f.attachmentsTruncated; }
    const QList<MailAttachment> &attachments() const { return _f.attachments; }
    const QStringList &toAddresses() const { return _f.toAddresses; }
    const QStringList &ccAddresses() const { return _f.ccAddresses; }
    const QStringList &replyToAddresses() const { return _f.replyToAddresses; }
    const Fields &fields() const { return _f; }

    // A new record. Giving a body replaces the formatted body with the given
    // one or none (a formatted body never outlives the text it belonged to)
    // and sets bodyLoaded unless it is given too; without a body, the
    // formatted body and bodyLoaded change only when given.
    MailItem copyWith(const Changes &changes) const;

    // "graph:" + base64url (padded) of the UTF-8 Graph id, or
    // "imap:<validity>:<uid>". Two records with the same key are the same
    // message: lists, the offline cache and notifications compare by it.
    QString identityKey() const;

    bool operator==(const MailItem &) const = default;

private:
    Fields _f;
};

// One page of a list or search.
class MailSearchResult {
public:
    MailSearchResult(QList<MailItem> items, bool hasMore) : _items(std::move(items)), _hasMore(hasMore) {}
    const QList<MailItem> &items() const { return _items; }
    bool hasMore() const { return _hasMore; }

private:
    QList<MailItem> _items;
    bool _hasMore;
};

} // namespace veltrano

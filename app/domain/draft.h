#pragma once
// One draft as the drafts database, the provider-draft sync, the mail
// gateway and the composer exchange it. A Draft that exists is valid: the
// constructor validates its attachments and then its reply context, and an
// immutable record cannot drift from that afterwards.

#include "domain/draft_attachment.h"
#include "domain/draft_mailbox.h"
#include "domain/reply_context.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace veltrano {

// What a person writes in a draft; every field may be left out:
//   Draft(id, std::nullopt, 0, now, {.to = "ann@example.org", .subject = "Hi"})
// Members are initialised so designated initialisers may leave any out.
struct DraftContent {
    QString to{}; // recipients as typed, comma- or semicolon-separated
    QString cc{};
    QString bcc{};
    QString subject{};
    QString body{};
    ReplyContext replyContext{};
    QList<DraftAttachment> attachments{};

    bool operator==(const DraftContent &) const = default;
};

class Draft {
public:
    using Content = DraftContent;

    // Fails with the FormatErrors of DraftAttachment::validate, then of
    // ReplyContext::validate. `updatedAt` is kept in UTC.
    Draft(QString id, std::optional<DraftMailbox> mailbox, std::int64_t revision, const QDateTime &updatedAt,
          Content content = {});

    // The same draft at another revision and time; the given mailbox, or the
    // current one when none is given.
    Draft copyWith(std::int64_t revision, const QDateTime &updatedAt,
                   const std::optional<DraftMailbox> &mailbox = std::nullopt) const;

    const QString &id() const { return _id; }
    std::int64_t revision() const { return _revision; }
    const QDateTime &updatedAt() const { return _updatedAt; }
    const QString &to() const { return _content.to; }
    const QString &cc() const { return _content.cc; }
    const QString &bcc() const { return _content.bcc; }
    const QString &subject() const { return _content.subject; }
    const QString &body() const { return _content.body; }
    const std::optional<DraftMailbox> &mailbox() const { return _mailbox; }
    const ReplyContext &replyContext() const { return _content.replyContext; }
    const QList<DraftAttachment> &attachments() const { return _content.attachments; }
    const Content &content() const { return _content; }

    bool operator==(const Draft &) const = default;

private:
    QString _id;
    std::int64_t _revision;
    QDateTime _updatedAt;
    std::optional<DraftMailbox> _mailbox;
    Content _content;
};

} // namespace veltrano

#pragma once
// One prepared revision of a mirrored draft, ready to be stored at the
// provider: the complete message (marker headers in front) and the markers
// it carries. Two uploads are the same exactly when their JSON texts are
// equal; there is deliberately no equality operator.
//
// Upload JSON, compact, keys in this order:
//   {"v": 1 | 2, "clock": DraftClock text (version 2 only), "mailbox":
//    DraftMailbox JSON text, "draftId", "parents": [markers], "revision",
//    "message"}
// Version 1 was written before revisions carried a clock.

#include "domain/draft_mailbox.h"
#include "domain/draft_clock.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace veltrano {

class ProviderDraftMessage;

class ProviderDraftUpload {
public:
    static constexpr qsizetype maxMessageLength = 16'777'216; // UTF-16 units, and UTF-8 bytes
    static constexpr qsizetype maxParents = 16;
    // Six times the largest message (the worst JSON escaping) and room for the rest.
    static constexpr qsizetype maxJsonLength = 6 * maxMessageLength + 8'192;

    // Stores the values as given; only the factories validate.
    ProviderDraftUpload(DraftMailbox mailbox, QString draftId, QString revision, QString message, QStringList parents,
                        std::optional<DraftClock> clock);

    // Puts the marker headers (ID, Revision, Parents, folded Clock) in front
    // of `message`, which must begin with the compose header. FormatErrors:
    // "Invalid draft revision marker.", "Invalid draft revision parents.",
    // "Invalid or oversized MIME draft." (before and after the markers) and
    // "A prepared draft already has a revision marker.".
    static ProviderDraftUpload prepare(const DraftMailbox &mailbox, const QString &revision, const QString &message,
                                       const DraftClock &clock, const QString &draftId, const QStringList &parents);

    // The deletion form of `upload`: the same record with the line
    // "X-Veltrano-Draft-Deleted: 1" right before the compose header.
    // FormatError "Invalid provider deletion base." when it is a deletion
    // already or names the compose header other than once.
    static ProviderDraftUpload deleted(const ProviderDraftUpload &upload);

    const DraftMailbox &mailbox() const { return _mailbox; }
    const QString &draftId() const { return _draftId; }
    const QString &revision() const { return _revision; }
    const QString &message() const { return _message; }
    const QStringList &parents() const { return _parents; }
    const std::optional<DraftClock> &clock() const { return _clock; }

    // Whether the message records a deletion: no deletion header gives
    // false, exactly one valued "1" true; anything else is the FormatError
    // "Invalid provider deletion marker.".
    bool isDeleted() const;

    // Whether `stored` is exactly this upload's message: its markers name
    // this record (a clock that does not read counts as a mismatch) and its
    // bytes are this message's.
    bool matches(const ProviderDraftMessage &stored) const;

    QString encode() const;
    // FormatErrors: "Draft upload too large.", "Invalid draft upload." (not
    // an object of one of the two key sets, members of other types), the
    // marker, message, mailbox and clock refusals above, and "Draft revision
    // marker mismatch." when the message does not carry exactly the
    // record's markers. A text that is not JSON fails with the parser's.
    static ProviderDraftUpload decode(const QString &text);

    static bool isMarker(QStringView text);

private:
    static void validateRevision(const QString &text);
    static QStringList validateParents(const QString &revision, const QStringList &parents);
    static void validateMessage(const QString &text);

    DraftMailbox _mailbox;
    QString _draftId;
    QString _revision;
    QString _message;
    QStringList _parents;
    std::optional<DraftClock> _clock;
};

} // namespace veltrano

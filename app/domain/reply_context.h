#pragma once
// The reply headers of a draft or of a received message: In-Reply-To and
// References (RFC 5322 section 3.6.4). The values go into message headers
// as they are, so the message-id rule below admits no white space, no
// control character and nothing outside printable ASCII: a stored or
// received value can never add a header line or fold one.
//
// JSON form, compact, keys in this order:
//   {"inReplyTo": text, "references": array of texts}

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrano {

class ReplyContext {
public:
    static constexpr qsizetype maxReferences = 20;
    static constexpr qsizetype maxIdLength = 512;
    static constexpr qsizetype maxTextLength = 16'384;
    static constexpr qsizetype maxHeaderLength = 16'384;

    // The empty context: no In-Reply-To, no references.
    ReplyContext() = default;
    // Holds the values as given; validate() judges them.
    ReplyContext(QString inReplyTo, QStringList references);

    const QString &inReplyTo() const { return _inReplyTo; }
    // Oldest first.
    const QStringList &references() const { return _references; }
    bool isEmpty() const { return _inReplyTo.isEmpty() && _references.isEmpty(); }

    bool operator==(const ReplyContext &) const = default;

    // FormatError "Invalid reply context." unless inReplyTo is "" or a valid
    // message id and references holds at most 20 distinct valid ids.
    void validate() const;

    // A message id of at most 512 characters (RFC 5322 section 3.6.4, the
    // dot-atom-text and no-fold-literal forms, without the obsolete syntax):
    //   "<" 1*atext-or-dot "@" ( 1*atext-or-dot / "[" *dtext "]" ) ">"
    // atext as in RFC 5322 section 3.2.3; dtext is %d33-90 / %d94-126.
    static bool validId(const QString &text);

    // Validates, then writes the JSON object.
    QString encode() const;
    // Absent text gives the empty context; more than 16,384 characters is the
    // FormatError "Reply context too large."; a text that is not JSON fails
    // with the parser's FormatError. The value must be an object; a missing
    // or null "inReplyTo" reads as "", a missing or null "references" as no
    // references; other types are TypeErrors. The result is validated.
    static ReplyContext decode(const std::optional<QString> &text);

    // The context for replying to a received message, from its Message-ID,
    // References and In-Reply-To header values: In-Reply-To is the message's
    // own id, References its thread (oldest first, at most 20, keeping the
    // root) ending in that id.
    static ReplyContext forMessage(const std::optional<QString> &messageIdHeader,
                                   const std::optional<QString> &referencesHeader,
                                   const std::optional<QString> &inReplyToHeader);

private:
    QString _inReplyTo;
    QStringList _references;
};

} // namespace veltrano

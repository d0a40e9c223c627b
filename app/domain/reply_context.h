#pragma once
// The reply headers of a draft or message: In-Reply-To and References
// (RFC 5322 section 3.6.4). On a received message `inReplyTo` is the
// message's own Message-ID and `references` its thread including that id,
// ready to become the headers of a reply.

#include <QString>
#include <QStringList>

#include <optional>

namespace veltrano {

class ReplyContext {
public:
    static constexpr int kMaxReferences = 20;
    static constexpr int kMaxIdLength = 512;
    static constexpr int kMaxEncodedLength = 16'384;

    ReplyContext() = default;
    ReplyContext(QString inReplyTo, QStringList references)
        : _inReplyTo(std::move(inReplyTo)), _references(std::move(references))
    {
    }

    const QString &inReplyTo() const { return _inReplyTo; }
    const QStringList &references() const { return _references; }
    bool isEmpty() const { return _inReplyTo.isEmpty() && _references.isEmpty(); }

    // A msg-id in angle brackets: dot-atom-text "@" (dot-atom-text or
    // "[" dtext "]"), at most 512 characters. It admits no white space and
    // no control character, so an id can go into a header as it is.
    static bool validId(const QString &id);

    // Fails with FormatError "Invalid reply context." unless `inReplyTo` is
    // "" or a valid id and `references` holds at most 20 distinct valid ids.
    void validate() const;

    // Validates, then writes {"inReplyTo": text, "references": [texts]}.
    QString encode() const;

    // Absent text gives the empty context. Fails with FormatError "Reply
    // context too large." above 16,384 characters, with the parser's
    // FormatError for text that is not JSON, with TypeError for a value of
    // the wrong type (null counts as absent), and with validate's error.
    static ReplyContext decode(const std::optional<QString> &text);

    bool operator==(const ReplyContext &) const = default;

private:
    QString _inReplyTo;
    QStringList _references;
};

} // namespace veltrano

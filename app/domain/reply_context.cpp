/*
 * Checks, stores, writes and reads the In-Reply-To and References values of a draft, and derives
 * them from a received message's headers. validId is the single rule for a message id. validate
 * applies that rule to a whole context, and both encode and decode call validate, so neither
 * writes nor returns an invalid context. forMessage builds its context only from ids that idsIn
 * has already passed through validId.
 */
#include "domain/reply_context.h"

#include "core/errors.h"
#include "core/json.h"

#include <QSet>

namespace veltrano {

namespace {

// The one error every refusal of validate and decode uses, apart from "Reply context too large."
[[noreturn]] void invalidContext() { throw FormatError(QStringLiteral("Invalid reply context.")); }

// RFC 5322 section 3.2.3 atext, plus "." (dot-atom-text without its rule on
// where dots stand, as received ids often break it).
bool isIdTextChar(char16_t c)
{
    // Only ASCII letters and digits qualify, so a non-ASCII letter makes an id invalid.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '.': case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '/':
    case '=': case '?': case '^': case '_': case '`': case '{': case '|': case '}': case '~': case '-':
        return true;
    default:
        return false;
    }
}

// RFC 5322 section 3.4.1 dtext: printable ASCII without "[", "]" and "\".
bool isDomainLiteralChar(char16_t c) { return (c >= 0x21 && c <= 0x5A) || (c >= 0x5E && c <= 0x7E); }

// An empty text is refused, so "<@example.com>" fails on its empty local part.
bool allIdText(QStringView text)
{
    for (QChar c : text) {
        if (!isIdTextChar(c.unicode()))
            return false;
    }
    return !text.isEmpty();
}

// Every "<...>" holding neither "<" nor ">", in order, that is a valid id.
QStringList idsIn(const std::optional<QString> &header)
{
    QStringList ids;
    if (!header || header->size() > ReplyContext::maxHeaderLength)
        return ids;
    const QString &text = *header;
    // Each "<" restarts the candidate. In "<a<b@c>" only "<b@c>" is tried, and a ">" with no "<"
    // before it is skipped.
    qsizetype open = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('<')) {
            open = i;
        } else if (c == QLatin1Char('>') && open >= 0) {
            // The length i - open + 1 keeps both angle brackets, which validId requires.
            const QString candidate = text.sliced(open, i - open + 1);
            if (ReplyContext::validId(candidate))
                ids.append(candidate);
            open = -1;
        }
    }
    return ids;
}

} // namespace

ReplyContext::ReplyContext(QString inReplyTo, QStringList references)
    : _inReplyTo(std::move(inReplyTo)), _references(std::move(references))
{
}

bool ReplyContext::validId(const QString &text)
{
    // 5 is the shortest possible id, for example "<a@b>".
    if (text.size() < 5 || text.size() > maxIdLength || !text.startsWith(QLatin1Char('<')) ||
        !text.endsWith(QLatin1Char('>')))
        return false;
    const QStringView inner = QStringView(text).sliced(1, text.size() - 2);
    // "@" is not id text, so the first one ends the local part.
    const qsizetype at = inner.indexOf(QLatin1Char('@'));
    if (at < 0 || !allIdText(inner.first(at)))
        return false;
    const QStringView domain = inner.sliced(at + 1);
    if (allIdText(domain))
        return true;
    if (domain.size() < 2 || domain.front() != QLatin1Char('[') || domain.back() != QLatin1Char(']'))
        return false;
    for (QChar c : domain.sliced(1, domain.size() - 2)) {
        if (!isDomainLiteralChar(c.unicode()))
            return false;
    }
    return true;
}

void ReplyContext::validate() const
{
    if (!_inReplyTo.isEmpty() && !validId(_inReplyTo))
        invalidContext();
    // The count is tested before duplicates, so 21 ids fail even when they are all distinct.
    if (_references.size() > maxReferences)
        invalidContext();
    // The same id appearing twice makes the context invalid.
    QSet<QString> seen;
    for (const QString &id : _references) {
        if (!validId(id) || seen.contains(id))
            invalidContext();
        seen.insert(id);
    }
}

QString ReplyContext::encode() const
{
    // Only a valid context is written, so every text encode produces can be decoded again.
    validate();
    json::Json references = json::Json::array();
    for (const QString &id : _references)
        references.push_back(json::fromQString(id));
    json::Json object = json::Json::object();
    object["inReplyTo"] = json::fromQString(_inReplyTo);
    object["references"] = std::move(references);
    return json::dumpText(object);
}

ReplyContext ReplyContext::decode(const std::optional<QString> &text)
{
    if (!text)
        return {};
    if (text->size() > maxTextLength)
        throw FormatError(QStringLiteral("Reply context too large."));
    const json::Json value = json::parse(*text);
    // Checked for its type only: a JSON array or string at the top level is refused here.
    json::asObject(value);
    QString inReplyTo = json::optionalString(value, "inReplyTo").value_or(QString());
    QStringList references;
    if (const json::Json *array = json::optionalArray(value, "references")) {
        for (const json::Json &id : *array)
            references.append(json::asString(id));
    }
    ReplyContext context(std::move(inReplyTo), std::move(references));
    // Decoding runs the same checks that encode does.
    context.validate();
    return context;
}

ReplyContext ReplyContext::forMessage(const std::optional<QString> &messageIdHeader,
                                      const std::optional<QString> &referencesHeader,
                                      const std::optional<QString> &inReplyToHeader)
{
    const QStringList ownIds = idsIn(messageIdHeader);
    // The own id is used only when the header holds exactly one valid id. With none, or with
    // several, it is "" and the result has no In-Reply-To.
    const QString own = ownIds.size() == 1 ? ownIds.front() : QString();

    QStringList thread = idsIn(referencesHeader);
    // In-Reply-To stands in for the thread only when References gives no valid id and In-Reply-To
    // holds exactly one.
    if (thread.isEmpty()) {
        const QStringList parent = idsIn(inReplyToHeader);
        if (parent.size() == 1)
            thread = parent;
    }

    QStringList references;
    QSet<QString> seen;
    for (const QString &id : thread) {
        // The own id and any repeated id are skipped here, so the own id appears once, at the end.
        if (id == own || seen.contains(id))
            continue;
        seen.insert(id);
        references.append(id);
    }
    // The own id is appended last, so trimming always keeps it as the newest end. For example, 25
    // ids become the first one plus the last 19, 20 in all.
    if (!own.isEmpty())
        references.append(own);
    // Keep the thread's root and its newest end (RFC 5322 section 3.6.4
    // allows trimming the middle of References).
    if (references.size() > maxReferences)
        references = QStringList{references.front()} + references.sliced(references.size() - (maxReferences - 1));
    return ReplyContext(own, std::move(references));
}

} // namespace veltrano

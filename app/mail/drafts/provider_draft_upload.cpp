/*
 * Builds, checks, serialises and restores the header-stamped message of one draft revision.
 * prepare validates the markers and the message and refuses a message that already has marker
 * headers. It then prepends the ID, Revision, Parents and Clock lines and validates the result
 * again. deleted derives the deletion form by inserting a Deleted line before the compose header.
 * encode and decode carry an upload through JSON, version 1 without a clock and version 2 with
 * one. decode ends with matches, so fields that disagree with their own message are refused.
 * isDeleted and matches re-parse the stored text on each call.
 */
#include "mail/drafts/provider_draft_upload.h"

#include "core/errors.h"
#include "core/json.h"
#include "domain/marker.h"
#include "mail/drafts/draft_envelope_text.h"
#include "mail/drafts/provider_draft_message.h"

#include <algorithm>

namespace veltrano {
namespace {

// deleted looks for this prefix to find where the compose header starts, and puts the Deleted line
// directly before it.
const QLatin1StringView kComposePrefix("X-Veltrano-Compose:");

using envelopetext::headerLine;

[[noreturn]] void invalidUpload() { throw FormatError(QStringLiteral("Invalid draft upload.")); }

// True when exactly one value is present and equals `expected`.
bool single(const QStringList &values, const QString &expected)
{
    // matches uses this so that a missing or repeated header fails just as a different value does.
    return values.size() == 1 && values.first() == expected;
}

} // namespace

ProviderDraftUpload::ProviderDraftUpload(DraftMailbox mailbox, QString draftId, QString revision, QString message,
                                         QStringList parents, std::optional<DraftClock> clock)
    : _mailbox(std::move(mailbox)), _draftId(std::move(draftId)), _revision(std::move(revision)),
      _message(std::move(message)), _parents(std::move(parents)), _clock(std::move(clock))
{
}

bool ProviderDraftUpload::isMarker(QStringView text) { return veltrano::isMarker(text); }

void ProviderDraftUpload::validateRevision(const QString &text)
{
    if (!isMarker(text))
        throw FormatError(QStringLiteral("Invalid draft revision marker."));
}

QStringList ProviderDraftUpload::validateParents(const QString &revision, const QStringList &parents)
{
    // The sorted list is what gets stored and joined into the Parents header, so one parent set
    // always yields the same header text.
    QStringList sorted = parents;
    std::sort(sorted.begin(), sorted.end());
    const bool repeated = std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
    // Checking sorted.contains(revision) stops a revision from naming itself as its own parent.
    if (sorted.size() > maxParents || repeated || sorted.contains(revision))
        throw FormatError(QStringLiteral("Invalid draft revision parents."));
    for (const QString &parent : sorted)
        validateRevision(parent);
    return sorted;
}

void ProviderDraftUpload::validateMessage(const QString &text)
{
    // The UTF-8 form is at most three bytes per unit; count it only when it
    // could pass the limit.
    const bool tooLong = text.isEmpty() || text.size() > maxMessageLength ||
                         (text.size() * 3 > maxMessageLength && text.toUtf8().size() > maxMessageLength);
    // A CRLF CRLF blank line must exist, so the text has a header/body separator. A NUL character
    // anywhere is refused.
    if (tooLong || !text.contains(QLatin1StringView("\r\n\r\n")) || text.contains(QChar(u'\0')))
        throw FormatError(QStringLiteral("Invalid or oversized MIME draft."));
}

ProviderDraftUpload ProviderDraftUpload::prepare(const DraftMailbox &mailbox, const QString &revision,
                                                 const QString &message, const DraftClock &clock,
                                                 const QString &draftId, const QStringList &parents)
{
    validateRevision(draftId);
    validateRevision(revision);
    const QStringList sorted = validateParents(revision, parents);
    validateMessage(message);
    const ProviderDraftMessage parsed = ProviderDraftMessage::parse(message);
    // The caller's message must not already carry any marker header, Deleted included. Otherwise
    // the stamped text would hold duplicate markers.
    for (QLatin1StringView name : {draftheader::revision, draftheader::id, draftheader::parents, draftheader::clock,
                                   draftheader::deleted}) {
        if (!parsed.values(name).isEmpty())
            throw FormatError(QStringLiteral("A prepared draft already has a revision marker."));
    }
    const QString text = headerLine(draftheader::id, draftId) + headerLine(draftheader::revision, revision) +
                         headerLine(draftheader::parents, sorted.join(u',')) +
                         headerLine(draftheader::clock, clock.encode(true)) + message;
    validateMessage(text);
    return ProviderDraftUpload(mailbox, draftId, revision, text, sorted, clock);
}

bool ProviderDraftUpload::isDeleted() const
{
    // The message is parsed on each call, so a Deleted header that is repeated or not 1 throws
    // here instead of reading as live or deleted.
    const QStringList values = ProviderDraftMessage::parse(_message).values(draftheader::deleted);
    if (values.isEmpty())
        return false;
    if (values.size() == 1 && values.first() == u"1")
        return true;
    throw FormatError(QStringLiteral("Invalid provider deletion marker."));
}

ProviderDraftUpload ProviderDraftUpload::deleted(const ProviderDraftUpload &upload)
{
    const auto invalidBase = [] { return FormatError(QStringLiteral("Invalid provider deletion base.")); };
    // A deletion is made only from a live upload, so the Deleted header never appears twice.
    if (upload.isDeleted())
        throw invalidBase();
    const qsizetype at = upload._message.indexOf(kComposePrefix);
    // The compose prefix must occur exactly once. The second search starts one character after the
    // first match to catch any repeat.
    if (at < 0 || upload._message.indexOf(kComposePrefix, at + 1) >= 0)
        throw invalidBase();
    QString text = upload._message;
    // Inserting before the compose header leaves the markers from prepare in front and unchanged.
    // The deletion form therefore keeps the id, revision, parents and clock of its base.
    text.insert(at, headerLine(draftheader::deleted, QStringLiteral("1")));
    validateMessage(text);
    return ProviderDraftUpload(upload._mailbox, upload._draftId, upload._revision, text, upload._parents,
                               upload._clock);
}

bool ProviderDraftUpload::matches(const ProviderDraftMessage &stored) const
{
    const QStringList clocks = stored.values(draftheader::clock);
    // An upload without a clock matches only a stored message with no Clock header. One with a
    // clock needs exactly one Clock header.
    if (clocks.size() != (_clock ? 1 : 0))
        return false;
    if (_clock) {
        try {
            // Clocks are compared by order, not by text. A stored clock that fails to decode
            // counts as a mismatch instead of throwing.
            if (DraftClock::decode(clocks.first()).compare(*_clock) != DraftClockOrder::equal)
                return false;
        } catch (const FormatError &) {
            return false;
        }
    }
    if (!single(stored.values(draftheader::id), _draftId) ||
        !single(stored.values(draftheader::parents), _parents.join(u',')) ||
        !single(stored.values(draftheader::revision), _revision))
        return false;
    // Last, the stored raw bytes must equal the UTF-8 of the prepared text, so any edit made
    // elsewhere breaks the match.
    return stored.raw() == _message.toUtf8();
}

QString ProviderDraftUpload::encode() const
{
    json::Json object = json::Json::object();
    // The version number records whether a clock is present. decode accepts exactly these two key
    // sets.
    object["v"] = _clock ? 2 : 1;
    if (_clock)
        object["clock"] = json::fromQString(_clock->encode());
    object["mailbox"] = json::fromQString(_mailbox.encode());
    object["draftId"] = json::fromQString(_draftId);
    json::Json parents = json::Json::array();
    for (const QString &parent : _parents)
        parents.push_back(json::fromQString(parent));
    object["parents"] = std::move(parents);
    object["revision"] = json::fromQString(_revision);
    object["message"] = json::fromQString(_message);
    return json::dumpText(object);
}

ProviderDraftUpload ProviderDraftUpload::decode(const QString &text)
{
    // The size is checked before parsing, so oversized input is refused without building a JSON
    // tree.
    if (text.size() > maxJsonLength)
        throw FormatError(QStringLiteral("Draft upload too large."));
    const json::Json value = json::parse(text);
    if (!value.is_object())
        invalidUpload();
    const json::Json &v = json::memberOrNull(value, "v");
    // hasExactKeys rejects any extra or missing key. A version-1 object that also has a clock key
    // therefore fails both forms.
    const bool version1 = v.is_number_integer() && v == 1 &&
                          json::hasExactKeys(value, {"v", "mailbox", "draftId", "parents", "revision", "message"});
    const bool version2 = v.is_number_integer() && v == 2 &&
                          json::hasExactKeys(value, {"v", "clock", "mailbox", "draftId", "parents", "revision",
                                                     "message"}) &&
                          value["clock"].is_string();
    if (!version1 && !version2)
        invalidUpload();
    if (!value["mailbox"].is_string() || !value["draftId"].is_string() || !value["revision"].is_string() ||
        !value["message"].is_string() || !value["parents"].is_array())
        invalidUpload();
    QStringList parents;
    for (const json::Json &parent : value["parents"]) {
        if (!parent.is_string())
            invalidUpload();
        parents.append(json::toQString(parent));
    }
    const QString revision = json::toQString(value["revision"]);
    const QString draftId = json::toQString(value["draftId"]);
    const QString message = json::toQString(value["message"]);
    validateRevision(revision);
    validateRevision(draftId);
    // Parents are sorted again here, so JSON listing them in any order decodes to the same upload.
    QStringList sorted = validateParents(revision, parents);
    validateMessage(message);
    DraftMailbox mailbox = DraftMailbox::decode(json::toQString(value["mailbox"]));
    std::optional<DraftClock> clock;
    if (version2)
        clock = DraftClock::decode(json::toQString(value["clock"]));
    ProviderDraftUpload upload(std::move(mailbox), draftId, revision, message, std::move(sorted), std::move(clock));
    // The message must already carry headers equal to the decoded fields, so JSON whose fields
    // were changed apart from its message is refused.
    if (!upload.matches(ProviderDraftMessage::parse(message)))
        throw FormatError(QStringLiteral("Draft revision marker mismatch."));
    return upload;
}

} // namespace veltrano

/*
 * Turns one framed IMAP response into a typed ImapResponse. parseResponse looks at the first byte
 * to tell a continuation request ("+"), an untagged response ("*") and a tagged status apart, and
 * untagged() dispatches on a leading number or a keyword to the readers above it, all of which
 * work through one ResponseCursor over the frame. The readers reject input through cursor.fail or
 * by throwing ImapFormatError. ResponseParser drives a ResponseFramer: next() parses only once the
 * framer reports a Complete frame, and any failure sets _failed, so every later next() answers
 * Malformed until reset() clears the framer, the flag-list memo and the error.
 */
#include "mail/imap/response_parser.h"

#include "mail/imap/modified_utf7.h"
#include "mail/imap/response_cursor.h"

#include <limits>

namespace veltrano::imap {

namespace {

// Response-code names, capabilities, STATUS item names and unknown keywords are stored upper-cased
// through this, so callers match them in one case; Latin-1 maps each byte to one character, so no
// byte sequence is refused here.
QString upper(QByteArrayView word) { return QString::fromLatin1(word).toUpper(); }

// nullopt for any other word: untagged() then tries its other keywords, while parseResponse
// refuses the tagged response.
std::optional<StatusKind> statusKind(QByteArrayView word)
{
    if (isKeyword(word, "OK"))
        return StatusKind::Ok;
    if (isKeyword(word, "NO"))
        return StatusKind::No;
    if (isKeyword(word, "BAD"))
        return StatusKind::Bad;
    if (isKeyword(word, "BYE"))
        return StatusKind::Bye;
    if (isKeyword(word, "PREAUTH"))
        return StatusKind::Preauth;
    return std::nullopt;
}

// Trailing spaces are tolerated; anything else left on the line fails the whole response.
void expectEnd(ResponseCursor &cursor)
{
    cursor.skipSpaces();
    if (!cursor.atEnd())
        cursor.fail(QStringLiteral("unexpected data after the response"));
}

// resp-text = ["[" resp-text-code "]" SP] [text]
StatusResponse statusResponse(ResponseCursor &cursor, QByteArray tag, StatusKind kind)
{
    StatusResponse status;
    status.tag = std::move(tag);
    status.kind = kind;
    cursor.skipSpaces();
    // Everything after the status word. fullText keeps any bracketed code, while text loses it.
    const QByteArrayView text = cursor.rest();
    status.fullText = QString::fromUtf8(text);
    QByteArrayView plain = text;
    // "[UIDNEXT 42] Ready" gives name "UIDNEXT", arguments "42" and text "Ready"; "[ALERT] x" has
    // no space inside, so the whole "ALERT" is the name and arguments stay empty. The first ']'
    // closes the code.
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        if (close < 0)
            throw ImapFormatError(QStringLiteral("unterminated response code"));
        const QByteArrayView inside = text.sliced(1, close - 1);
        const qsizetype space = inside.indexOf(' ');
        const QByteArrayView name = space < 0 ? inside : inside.first(space);
        if (name.isEmpty())
            throw ImapFormatError(QStringLiteral("empty response code"));
        status.code.name = upper(name);
        if (space >= 0)
            status.code.arguments = inside.sliced(space + 1).trimmed().toByteArray();
        plain = text.sliced(close + 1).trimmed();
    }
    status.text = QString::fromUtf8(plain);
    return status;
}

// A name that isKeyword matches to INBOX comes back as the fixed "INBOX" and is not decoded.
QString decodedMailbox(const QByteArray &encoded)
{
    if (isKeyword(encoded, "INBOX"))
        return QStringLiteral("INBOX");
    // A name that is not modified UTF-7 is shown as UTF-8 rather than lost.
    if (auto decoded = decodeModifiedUtf7(encoded))
        return *decoded;
    return QString::fromUtf8(encoded);
}

CapabilityResponse capabilityResponse(ResponseCursor &cursor, const ResponseLimits &limits)
{
    CapabilityResponse response;
    // The count is checked before each append, so the list stops at maxListItems entries.
    while (cursor.skipSpaces() && !cursor.atEnd()) {
        if (response.capabilities.size() >= limits.maxListItems)
            cursor.fail(QStringLiteral("too many capabilities"));
        response.capabilities.append(upper(cursor.atom()));
    }
    expectEnd(cursor);
    return response;
}

// mailbox-list = "(" [mbx-list-flags] ")" SP (DQUOTE QUOTED-CHAR DQUOTE / nil) SP mailbox
//                [SP mbox-list-extended]
ListResponse listResponse(ResponseCursor &cursor)
{
    ListResponse response;
    cursor.expectSpace();
    const ImapValue flags = cursor.value();
    if (!flags.isList())
        cursor.fail(QStringLiteral("LIST attributes are not a list"));
    for (const ImapValue &flag : flags.items) {
        if (flag.type != ImapValue::Type::Atom)
            cursor.fail(QStringLiteral("a LIST attribute is not an atom"));
        response.attributes.append(QString::fromUtf8(flag.text));
    }
    cursor.expectSpace();
    // NIL leaves delimiter null, which ListResponse::name() takes as a flat name; a string must be
    // exactly one byte.
    if (const auto delimiter = cursor.nstring()) {
        if (delimiter->size() != 1)
            cursor.fail(QStringLiteral("LIST delimiter is not one character"));
        response.delimiter = QLatin1Char(delimiter->front());
    }
    cursor.expectSpace();
    response.encodedPath = cursor.astring();
    response.path = decodedMailbox(response.encodedPath);
    // RFC 5258 extended data is read and dropped.
    if (cursor.skipSpaces() && cursor.peek() == '(')
        cursor.value();
    expectEnd(cursor);
    return response;
}

// "STATUS" SP mailbox SP "(" [status-att-val *(SP status-att-val)] ")"
MailboxStatusResponse mailboxStatusResponse(ResponseCursor &cursor)
{
    MailboxStatusResponse response;
    cursor.expectSpace();
    response.encodedMailbox = cursor.astring();
    response.mailbox = decodedMailbox(response.encodedMailbox);
    cursor.expectSpace();
    const ImapValue items = cursor.value();
    // An odd count fails before the loop, so items[i + 1] is always in range: "(MESSAGES 12
    // UIDNEXT 40)" gives MESSAGES→12 and UIDNEXT→40.
    if (!items.isList() || items.items.size() % 2 != 0)
        cursor.fail(QStringLiteral("STATUS items are not name-value pairs"));
    for (size_t i = 0; i < items.items.size(); i += 2) {
        const auto value = items.items[i + 1].number();
        if (items.items[i].type != ImapValue::Type::Atom || !value)
            cursor.fail(QStringLiteral("a STATUS item is not a name and a number"));
        response.items.insert(upper(items.items[i].text), *value);
    }
    expectEnd(cursor);
    return response;
}

SearchResponse searchResponse(ResponseCursor &cursor, const ResponseLimits &limits)
{
    SearchResponse response;
    while (cursor.skipSpaces() && !cursor.atEnd()) {
        // A parenthesised group ends the numbers; it is read whole and then only trailing spaces
        // may follow.
        if (cursor.peek() == '(') { // RFC 7162 §3.1.5 "(MODSEQ n)"
            cursor.value();
            break;
        }
        if (response.numbers.size() >= limits.maxListItems)
            cursor.fail(QStringLiteral("SEARCH answer longer than %1 numbers").arg(limits.maxListItems));
        response.numbers.append(cursor.nzNumber32());
    }
    expectEnd(cursor);
    return response;
}

ImapResponse untagged(ResponseCursor &cursor, const ResponseLimits &limits, FlagListMemo *flagLists)
{
    // Only a digit starts message or mailbox data with a count; every other line begins with a
    // keyword.
    if (cursor.peek() >= '0' && cursor.peek() <= '9') {
        // message-data / mailbox-data with a leading number
        const quint64 number = cursor.number();
        if (number > std::numeric_limits<quint32>::max())
            cursor.fail(QStringLiteral("message number out of range"));
        cursor.expectSpace();
        const QByteArrayView keyword = cursor.atom();
        if (isKeyword(keyword, "EXISTS")) {
            expectEnd(cursor);
            return ExistsResponse{quint32(number)};
        }
        if (isKeyword(keyword, "RECENT")) {
            expectEnd(cursor);
            return RecentResponse{quint32(number)};
        }
        // EXISTS and RECENT may be 0 in an empty mailbox, but EXPUNGE and FETCH name a message,
        // and message numbers start at 1.
        if (number == 0 && (isKeyword(keyword, "EXPUNGE") || isKeyword(keyword, "FETCH")))
            cursor.fail(QStringLiteral("message number 0"));
        if (isKeyword(keyword, "EXPUNGE")) {
            expectEnd(cursor);
            return ExpungeResponse{quint32(number)};
        }
        if (isKeyword(keyword, "FETCH")) {
            cursor.expectSpace();
            FetchResponse response{parseFetchAttributes(cursor, quint32(number), flagLists)};
            expectEnd(cursor);
            return response;
        }
        // Unknown numbered data keeps only its keyword; the rest of the line is not checked.
        return OtherResponse{upper(keyword).toLatin1()};
    }
    const QByteArrayView keyword = cursor.atom();
    if (const auto kind = statusKind(keyword))
        return statusResponse(cursor, QByteArray(), *kind);
    if (isKeyword(keyword, "CAPABILITY"))
        return capabilityResponse(cursor, limits);
    if (isKeyword(keyword, "LIST"))
        return listResponse(cursor);
    if (isKeyword(keyword, "STATUS"))
        return mailboxStatusResponse(cursor);
    if (isKeyword(keyword, "SEARCH"))
        return searchResponse(cursor, limits);
    if (isKeyword(keyword, "FLAGS")) {
        cursor.expectSpace();
        const ImapValue flags = cursor.value();
        if (!flags.isList())
            cursor.fail(QStringLiteral("FLAGS is not a list"));
        FlagsResponse response;
        // Flags are not required to be atoms here, unlike LIST attributes; each item goes through
        // its string() form.
        for (const ImapValue &flag : flags.items)
            response.flags.append(flag.string());
        expectEnd(cursor);
        return response;
    }
    return OtherResponse{upper(keyword).toLatin1()};
}

} // namespace

std::optional<quint64> ResponseCode::number() const { return parseNumber(arguments); }

QStringList ResponseCode::capabilities() const
{
    QStringList out;
    // Runs of spaces yield empty words, which are skipped.
    for (const QByteArray &word : arguments.split(' ')) {
        if (!word.isEmpty())
            out.append(upper(word));
    }
    return out;
}

// "[APPENDUID 38505 3955]" gives validity 38505 and UID set "3955". name is compared in upper case
// because statusResponse stored it so; a validity of 0 or one above 32 bits gives nullopt.
std::optional<AppendUid> ResponseCode::appendUid() const
{
    const QList<QByteArray> parts = arguments.split(' ');
    if (name != QLatin1String("APPENDUID") || parts.size() != 2)
        return std::nullopt;
    const auto validity = parseNumber(parts[0], std::numeric_limits<quint32>::max());
    const auto uids = SequenceSet::parse(parts[1]);
    if (!validity || *validity == 0 || !uids)
        return std::nullopt;
    return AppendUid{quint32(*validity), *uids};
}

std::optional<CopyUid> ResponseCode::copyUid() const
{
    // "[COPYUID 38505 304,319:320 3956:3958]": three parts, the source UIDs and then their new
    // UIDs in the destination.
    const QList<QByteArray> parts = arguments.split(' ');
    if (name != QLatin1String("COPYUID") || parts.size() != 3)
        return std::nullopt;
    const auto validity = parseNumber(parts[0], std::numeric_limits<quint32>::max());
    const auto source = SequenceSet::parse(parts[1]);
    const auto destination = SequenceSet::parse(parts[2]);
    if (!validity || *validity == 0 || !source || !destination)
        return std::nullopt;
    return CopyUid{quint32(*validity), *source, *destination};
}

// The last part of the path after the delimiter: "Work/Projects/Alpha" with '/' gives "Alpha";
// without a delimiter the whole path.
QString ListResponse::name() const
{
    if (delimiter.isNull())
        return path;
    return path.section(delimiter, -1);
}

ImapResponse parseResponse(QByteArrayView frame, const ResponseLimits &limits, FlagListMemo *flagLists)
{
    ResponseCursor cursor(frame, limits);
    // The space after "+" is optional; the rest is kept unparsed as the continuation text.
    if (cursor.consume('+')) {
        cursor.consume(' ');
        return ContinuationRequest{cursor.rest().toByteArray()};
    }
    if (cursor.consume('*')) {
        cursor.expectSpace();
        return untagged(cursor, limits, flagLists);
    }
    // tag = 1*<any ASTRING-CHAR except "+">
    const QByteArrayView tag = cursor.atom();
    if (tag.contains('+'))
        cursor.fail(QStringLiteral("invalid tag"));
    cursor.expectSpace();
    const auto kind = statusKind(cursor.atom());
    // BYE and PREAUTH exist only untagged, so a tag is followed by OK, NO or BAD alone.
    if (!kind || *kind == StatusKind::Bye || *kind == StatusKind::Preauth)
        cursor.fail(QStringLiteral("tagged response without OK, NO or BAD"));
    return statusResponse(cursor, tag.toByteArray(), *kind);
}

ResponseParser::ResponseParser(ResponseLimits limits) : _framer(limits) {}

ResponseParser::Status ResponseParser::next()
{
    // A failed stream stays failed: the framer is not asked again until reset().
    if (_failed)
        return Status::Malformed;
    switch (_framer.next()) {
    case ResponseFramer::Status::NeedMore:
        return Status::NeedMore;
    case ResponseFramer::Status::Malformed:
        _failed = true;
        _error = _framer.error();
        return Status::Malformed;
    case ResponseFramer::Status::Complete:
        break;
    }
    try {
        // _response is replaced only on success; after Malformed it still holds the previous
        // response.
        _response = parseResponse(_framer.frame(), _framer.limits(), &_flagLists);
    } catch (const ImapFormatError &e) {
        _failed = true;
        _error = e.reason();
        return Status::Malformed;
    }
    return Status::Response;
}

void ResponseParser::reset()
{
    _framer.reset();
    _flagLists = {};
    _failed = false;
    _error.clear();
}

} // namespace veltrano::imap

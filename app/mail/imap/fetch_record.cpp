/*
 * Parses the attribute list of one FETCH response into a FetchRecord through a ResponseCursor that
 * each helper advances in turn. parseFetchAttributes dispatches on each item name. BODY[...] and
 * BINARY[...] go to sectionItem, and FLAGS goes to flagList, which can reuse an earlier list
 * through a FlagListMemo. Unknown items are read and dropped. Section names are normalised both
 * when parsed and when looked up, so FetchRecord::section matches any spelling of the same
 * section. merge folds a later response for the same message into an earlier record.
 */
#include "mail/imap/fetch_record.h"

#include "mail/imap/imap_date_time.h"
#include "mail/imap/response_cursor.h"

#include <limits>

namespace veltrano::imap {

namespace {

// The system flags as servers spell them (RFC 9051 §2.3.2), made once: a
// listing of a whole folder names them for nearly every message, and a
// shared text costs no allocation.
QString flagText(QByteArrayView flag)
{
    // A function-local static, so the six texts are built on the first call and shared by every
    // later one.
    static const QString systemFlags[] = {
        QStringLiteral("\\Seen"),  QStringLiteral("\\Answered"), QStringLiteral("\\Flagged"),
        QStringLiteral("\\Deleted"), QStringLiteral("\\Draft"),  QStringLiteral("\\Recent"),
    };
    if (flag.startsWith('\\')) {
        for (const QString &known : systemFlags) {
            // The size test is a cheap first filter. The comparison is case-sensitive, so "\SEEN"
            // falls through and is built afresh; hasFlag compares case-insensitively either way.
            if (known.size() == flag.size() && QLatin1StringView(flag) == known)
                return known;
        }
    }
    return QString::fromUtf8(flag);
}

// flag-list = "(" [flag *(SP flag)] ")"
QStringList flagList(ResponseCursor &cursor, FlagListMemo *memo)
{
    // The view is taken before parsing, so the bytes a fresh parse consumes can be measured
    // against it afterwards.
    const QByteArrayView ahead = cursor.ahead();
    if (memo) {
        for (const FlagListMemo::Entry &entry : memo->entries) {
            // Unused entries have empty text, and an empty prefix would match any input, so they
            // are skipped.
            if (!entry.text.isEmpty() && ahead.startsWith(entry.text)) {
                cursor.skip(entry.text.size());
                return entry.flags;
            }
        }
    }
    QStringList flags;
    cursor.atomList(QStringLiteral("FLAGS is not a list"), QStringLiteral("a flag is not an atom"),
                    [&flags](QByteArrayView flag) { flags.append(flagText(flag)); });
    // The consumed text is the difference of the two remaining lengths. If 40 bytes were ahead and
    // 25 remain after parsing, text is the first 15 bytes, "(" through ")".
    const QByteArrayView text = ahead.first(ahead.size() - cursor.ahead().size());
    // Lists longer than kMaxText bytes are returned but not remembered.
    if (memo && text.size() <= FlagListMemo::kMaxText) {
        FlagListMemo::Entry &entry = memo->entries[memo->next];
        // Entries are replaced in turn, 0, 1, 2, 3, 0, ..., so the oldest remembered list goes
        // first.
        memo->next = (memo->next + 1) % FlagListMemo::kEntries;
        entry.text = text.toByteArray();
        entry.flags = flags;
    }
    return flags;
}

// section = "[" [section-msgtext / section-part ...] "]" ; optional "<" number ">" follows in the
// answer (RFC 9051 §7.5.2 "BODY" section ["<" number ">"]).
FetchSection sectionItem(ResponseCursor &cursor, bool binary)
{
    FetchSection item;
    item.binary = binary;
    cursor.expect('[');
    item.section = normalizeSection(cursor.sectionText());
    // The origin is read as a 64-bit number and range-checked before narrowing to quint32, so an
    // oversized value fails instead of wrapping.
    if (cursor.consume('<')) {
        const quint64 origin = cursor.number();
        if (origin > std::numeric_limits<quint32>::max())
            cursor.fail(QStringLiteral("section origin out of range"));
        item.origin = quint32(origin);
        cursor.expect('>');
    }
    cursor.expectSpace();
    // nstring gives nullopt for NIL, which FetchSection keeps as "no bytes" rather than an empty
    // body.
    item.bytes = cursor.nstring();
    return item;
}

// "INTERNALDATE" SP date-time (RFC 9051 §7.5.2); the grammar is in
// imap_date_time.h.
QDateTime internalDate(ResponseCursor &cursor)
{
    // Only the quoted form is taken. Anything else fails before string() reads it.
    if (cursor.peek() != '"')
        cursor.fail(QStringLiteral("INTERNALDATE is not a quoted date-time"));
    const std::optional<QDateTime> moment = parseDateTime(cursor.string());
    if (!moment)
        cursor.fail(QStringLiteral("INTERNALDATE is not a date-time"));
    return *moment;
}

FetchSection wholeItem(ResponseCursor &cursor, QByteArray section)
{
    FetchSection item;
    // RFC822, RFC822.HEADER and RFC822.TEXT are stored under the sections "", "HEADER" and "TEXT",
    // so section() finds them like their BODY[...] forms.
    item.section = std::move(section);
    item.bytes = cursor.nstring();
    return item;
}

} // namespace

QByteArray normalizeSection(QByteArrayView section)
{
    QByteArray out;
    out.reserve(section.size());
    // Whitespace is remembered, not copied, so runs collapse to one space. Leading spaces, spaces
    // after "(", spaces before ")" and trailing spaces all vanish: "header.fields ( From  To )"
    // becomes "HEADER.FIELDS (FROM TO)".
    bool space = false;
    for (char c : section) {
        if (c == ' ' || c == '\t') {
            space = true;
            continue;
        }
        if (space && !out.isEmpty() && out.back() != '(' && c != ')')
            out.append(' ');
        space = false;
        // Only ASCII a–z are upper-cased; other bytes pass unchanged.
        out.append(c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c);
    }
    return out;
}

const FetchSection *FetchRecord::section(QByteArrayView wanted) const
{
    const QByteArray key = normalizeSection(wanted);
    for (const FetchSection &item : sections) {
        // BINARY items are skipped, so a lookup only finds BODY[...]-style data even when a BINARY
        // item has the same section text.
        if (!item.binary && item.section == key)
            return &item;
    }
    return nullptr;
}

bool FetchRecord::hasFlag(QStringView flag) const
{
    // Returns false when the record carried no FLAGS item at all.
    return flags && flags->contains(flag, Qt::CaseInsensitive);
}

void FetchRecord::merge(FetchRecord &&later)
{
    // Each item the later response carries replaces the earlier value. Sections are appended, not
    // deduplicated, so section() returns the first one.
    if (later.uid)
        uid = later.uid;
    if (later.flags)
        flags = std::move(later.flags);
    if (later.rfc822Size)
        rfc822Size = later.rfc822Size;
    if (later.internalDate)
        internalDate = std::move(later.internalDate);
    if (later.bodyStructure)
        bodyStructure = std::move(later.bodyStructure);
    for (FetchSection &item : later.sections)
        sections.push_back(std::move(item));
}

FetchRecord parseFetchAttributes(ResponseCursor &cursor, quint32 sequence, FlagListMemo *memo)
{
    FetchRecord record;
    record.sequence = sequence;
    cursor.expect('(');
    cursor.skipSpaces();
    // The loop ends only on ")", and the atEnd check turns a truncated list into a format error
    // instead of endless reading.
    while (!cursor.consume(')')) {
        if (cursor.atEnd())
            cursor.fail(QStringLiteral("unterminated FETCH item list"));
        const QByteArrayView name = cursor.itemName();
        // BODY followed by "[" is body data. Plain BODY without "[" falls through to the
        // body-structure branch below.
        if (isKeyword(name, "BODY") && cursor.peek() == '[') {
            record.sections.push_back(sectionItem(cursor, false));
        } else if (isKeyword(name, "BINARY") && cursor.peek() == '[') {
            record.sections.push_back(sectionItem(cursor, true));
        } else {
            cursor.expectSpace();
            if (isKeyword(name, "UID")) {
                record.uid = cursor.nzNumber32();
            } else if (isKeyword(name, "FLAGS")) {
                record.flags = flagList(cursor, memo);
            } else if (isKeyword(name, "RFC822.SIZE")) {
                record.rfc822Size = qint64(cursor.number());
            } else if (isKeyword(name, "INTERNALDATE")) {
                record.internalDate = internalDate(cursor);
            } else if (isKeyword(name, "BODYSTRUCTURE") || isKeyword(name, "BODY")) {
                record.bodyStructure = std::make_shared<const BodyPart>(bodyStructureFromValue(cursor.value()));
            } else if (isKeyword(name, "RFC822")) {
                record.sections.push_back(wholeItem(cursor, QByteArray()));
            } else if (isKeyword(name, "RFC822.HEADER")) {
                record.sections.push_back(wholeItem(cursor, QByteArrayLiteral("HEADER")));
            } else if (isKeyword(name, "RFC822.TEXT")) {
                record.sections.push_back(wholeItem(cursor, QByteArrayLiteral("TEXT")));
            } else {
                // ENVELOPE, MODSEQ, X-GM-LABELS, ...: read and drop.
                cursor.value();
            }
        }
        // After each item either a space or the closing ")" must follow.
        if (!cursor.skipSpaces() && cursor.peek() != ')')
            cursor.fail(QStringLiteral("expected a space or \")\" in FETCH items"));
    }
    return record;
}

} // namespace veltrano::imap

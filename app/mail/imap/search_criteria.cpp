/*
 * Collects search keys as keyword, atom and string parts in call order; each builder method checks
 * its argument at once and throws ArgumentError. appendTo writes them into an ImapCommand, first
 * adding CHARSET UTF-8 when charsetUtf8() was called or when any string argument holds a byte of
 * 0x80 or more.
 */
#include "mail/imap/search_criteria.h"

#include "core/errors.h"
#include "mail/imap/imap_command.h"
#include "mail/imap/imap_date_time.h"

#include <algorithm>

namespace veltrano::imap {

namespace {

// header-fld-name = astring; kept to RFC 5322 field-name characters that
// are also atom characters.
bool isFieldName(QByteArrayView name)
{
    // Only letters, digits, '-', '_' and '.' pass, so the name can go out as a bare atom; an empty
    // name is refused.
    if (name.isEmpty())
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
               || c == '.';
    });
}

} // namespace

SearchCriteria &SearchCriteria::all()
{
    _keys.append({"ALL", {}, {}, false});
    return *this;
}

SearchCriteria &SearchCriteria::uids(const SequenceSet &set)
{
    if (set.isEmpty())
        throw ArgumentError(QStringLiteral("A UID search needs at least one UID."));
    _keys.append({"UID", set.toString(), {}, false});
    return *this;
}

SearchCriteria &SearchCriteria::header(QByteArray field, const QString &value)
{
    if (!isFieldName(field))
        throw ArgumentError(QStringLiteral("This is not a header field name."));
    _keys.append({"HEADER", std::move(field), value.toUtf8(), true});
    return *this;
}

SearchCriteria &SearchCriteria::deleted()
{
    _keys.append({"DELETED", {}, {}, false});
    return *this;
}

SearchCriteria &SearchCriteria::before(QDate date)
{
    // The day is written unpadded and the year padded to four digits: day 3 of year 5 gives "3-",
    // the month name, then "-0005".
    if (!date.isValid() || date.year() < 1 || date.year() > 9999)
        throw ArgumentError(QStringLiteral("A date search needs a valid date."));
    // date-text = date-day "-" date-month "-" date-year; English month names
    // whatever the locale.
    const QByteArray text = QByteArray::number(date.day()) + '-' + monthName(date.month()) + '-' +
                            QByteArray::number(date.year()).rightJustified(4, '0');
    _keys.append({"BEFORE", text, {}, false});
    return *this;
}

SearchCriteria &SearchCriteria::text(const QString &value)
{
    _keys.append({"TEXT", {}, value.toUtf8(), true});
    return *this;
}

SearchCriteria &SearchCriteria::charsetUtf8()
{
    _utf8 = true;
    return *this;
}

void SearchCriteria::appendTo(ImapCommand &command) const
{
    if (_keys.isEmpty())
        throw ArgumentError(QStringLiteral("A search needs at least one key."));
    // Only string arguments are checked: atoms are sequence sets or field names that isFieldName
    // already kept to ASCII.
    const bool nonAscii = std::any_of(_keys.begin(), _keys.end(), [](const Key &key) {
        return std::any_of(key.string.begin(), key.string.end(), [](char c) { return uchar(c) >= 0x80; });
    });
    if (_utf8 || nonAscii)
        command.raw("CHARSET").raw("UTF-8");
    for (const Key &key : _keys) {
        command.raw(key.keyword);
        if (!key.atom.isEmpty())
            command.raw(key.atom);
        // hasString, not emptiness, decides, so text("") still sends an empty string argument.
        if (key.hasString)
            command.string(key.string);
    }
}

} // namespace veltrano::imap

#include "mail/imap/fetch_request.h"

#include "core/errors.h"

#include <QRegularExpression>

namespace veltrano::imap {

namespace {

// inside "[...]":    section-msgtext / (section-part ["." section-text])
// section-msgtext  = "HEADER" / "HEADER.FIELDS" [".NOT"] SP header-list / "TEXT"
// section-part     = nz-number *("." nz-number)
// section-text     = section-msgtext / "MIME"
// header-list      = "(" header-fld-name *(SP header-fld-name) ")"
// Field names are limited to RFC 5322 ftext without the characters that
// are special in IMAP, so they can go as atoms.
const QRegularExpression &sectionPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(?:(?:[1-9][0-9]*(?:\.[1-9][0-9]*)*)(?:\.(?:MIME|%1))?|%1)?$)")
            .arg(QStringLiteral(R"(HEADER|TEXT|HEADER\.FIELDS(?:\.NOT)? \([A-Za-z0-9!#$&'+\-.^_`|~]+(?: [A-Za-z0-9!#$&'+\-.^_`|~]+)*\))")),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

} // namespace

FetchRequest &FetchRequest::section(QByteArray part, bool peek)
{
    sections.append({std::move(part), peek, std::nullopt});
    return *this;
}

QByteArray FetchRequest::headerFields(const QList<QByteArray> &names)
{
    return "HEADER.FIELDS (" + names.join(' ') + ')';
}

QByteArray FetchRequest::itemsText() const
{
    QList<QByteArray> items;
    if (uid)
        items.append("UID");
    if (flags)
        items.append("FLAGS");
    if (rfc822Size)
        items.append("RFC822.SIZE");
    if (internalDate)
        items.append("INTERNALDATE");
    if (bodyStructure)
        items.append("BODYSTRUCTURE");
    for (const Section &s : sections) {
        if (!sectionPattern().match(QString::fromLatin1(s.section)).hasMatch())
            throw ArgumentError(QStringLiteral("This is not an IMAP body section."));
        QByteArray item = s.peek ? "BODY.PEEK[" : "BODY[";
        item.append(s.section).append(']');
        if (s.partial)
            item.append('<' + QByteArray::number(s.partial->first) + '.' + QByteArray::number(s.partial->second) + '>');
        items.append(item);
    }
    if (items.isEmpty())
        throw ArgumentError(QStringLiteral("A FETCH must ask for at least one item."));
    return '(' + items.join(' ') + ')';
}

bool FetchRequest::isAnsweredBy(const FetchRecord &record) const
{
    if ((flags && record.flags) || (rfc822Size && record.rfc822Size) || (internalDate && record.internalDate) ||
        (bodyStructure && record.bodyStructure))
        return true;
    for (const Section &s : sections) {
        if (record.section(s.section))
            return true;
    }
    // A request for the UID alone is answered by the UID.
    return !flags && !rfc822Size && !internalDate && !bodyStructure && sections.isEmpty() && record.uid.has_value();
}

} // namespace veltrano::imap

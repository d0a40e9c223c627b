/*
 * Parses an IMAP BODYSTRUCTURE value into a tree of BodyPart, then numbers each part's section.
 * parse picks the multipart or single-part reader by whether the first item is itself a list, and
 * both readers call parse again for nested bodies. The small field readers turn a malformed field
 * into ImapFormatError. The lookups and leaves() walk the finished tree.
 */
#include "mail/imap/body_structure.h"

#include "mail/imap/imap_error.h"

namespace veltrano::imap {

namespace {

[[noreturn]] void malformed(const char *what)
{
    throw ImapFormatError(QStringLiteral("BODYSTRUCTURE: %1").arg(QLatin1String(what)));
}

QString text(const ImapValue *v) { return v ? v->string() : QString(); }

QString requiredText(const ImapValue *v, const char *what)
{
    if (!v || !v->isText())
        malformed(what);
    return v->string();
}

// body-fld-param = "(" string SP string *(SP string SP string) ")" / nil
BodyPart::Parameters parameters(const ImapValue *v)
{
    BodyPart::Parameters out;
    if (!v || v->isNil())
        return out;
    // Names and values come in pairs, so an odd count is malformed; a pair with a NIL value is
    // kept.
    if (!v->isList() || v->items.size() % 2 != 0)
        malformed("parameter list");
    for (size_t i = 0; i < v->items.size(); i += 2) {
        if (!v->items[i].isText() || !(v->items[i + 1].isText() || v->items[i + 1].isNil()))
            malformed("parameter");
        out.append({v->items[i].string().toLower(), v->items[i + 1].string()});
    }
    return out;
}

qint64 requiredNumber(const ImapValue *v, const char *what)
{
    const auto n = v ? v->number() : std::nullopt;
    if (!n)
        malformed(what);
    return qint64(*n);
}

// body-fld-dsp = "(" string SP body-fld-param ")" / nil
void disposition(const ImapValue *v, BodyPart &part)
{
    if (!v || v->isNil())
        return;
    if (!v->isList() || v->items.empty() || !v->items[0].isText())
        malformed("disposition");
    part.disposition = v->items[0].string().toLower();
    part.dispositionParameters = parameters(v->item(1));
}

BodyPart parse(const ImapValue &value);

BodyPart parseMultipart(const ImapValue &value)
{
    BodyPart part;
    part.type = QStringLiteral("multipart");
    size_t i = 0;
    // Every leading list is a child part; the first non-list item must be the subtype.
    while (i < value.items.size() && value.items[i].isList())
        part.parts.push_back(parse(value.items[i++]));
    part.subtype = requiredText(value.item(i++), "multipart subtype").toLower();
    // body-ext-mpart
    part.parameters = parameters(value.item(i++));
    disposition(value.item(i), part);
    return part;
}

BodyPart parseSinglePart(const ImapValue &value)
{
    BodyPart part;
    part.type = requiredText(value.item(0), "media type").toLower();
    part.subtype = requiredText(value.item(1), "media subtype").toLower();
    part.parameters = parameters(value.item(2));
    part.id = text(value.item(3));
    part.description = text(value.item(4));
    part.encoding = text(value.item(5)).toLower();
    part.size = requiredNumber(value.item(6), "body size");
    size_t next = 7;
    // message/rfc822 and message/global carry an envelope at 7, the nested body at 8 and a line
    // count at 9. The envelope only has to be present; it is not parsed.
    if (part.isMessage()) {
        // envelope SP body SP body-fld-lines
        const ImapValue *body = value.item(8);
        if (!value.item(7) || !body || !body->isList())
            malformed("encapsulated message");
        part.parts.push_back(parse(*body));
        part.lines = requiredNumber(value.item(9), "message lines");
        next = 10;
    } else if (part.type == QLatin1String("text")) {
        part.lines = requiredNumber(value.item(7), "text lines");
        next = 8;
    }
    // body-ext-1part = body-fld-md5 [SP body-fld-dsp ...]
    disposition(value.item(next + 1), part);
    return part;
}

BodyPart parse(const ImapValue &value)
{
    if (!value.isList() || value.items.empty())
        malformed("body is not a list");
    // A multipart begins with a nested body list; a single part begins with its media type string.
    return value.items[0].isList() ? parseMultipart(value) : parseSinglePart(value);
}

QString joined(const QString &prefix, int number)
{
    return prefix.isEmpty() ? QString::number(number) : prefix + QLatin1Char('.') + QString::number(number);
}

// RFC 9051 §6.4.5: parts of a multipart are numbered from 1 under their
// parent; an encapsulated message's multipart body shares the message's
// number, and its single-part body is number 1 under it.
void assignSections(BodyPart &part, const QString &section, bool root)
{
    part.section = section;
    // Example: a root multipart holding a text part and a message whose body is a two-part
    // multipart numbers them 1 and 2. The inner multipart is also 2, and its parts are 2.1 and
    // 2.2.
    if (part.isMultipart()) {
        for (size_t i = 0; i < part.parts.size(); ++i)
            assignSections(part.parts[i], joined(section, int(i) + 1), false);
    } else if (part.isMessage() && !part.parts.empty()) {
        // At the root the message itself has no number, so its content is numbered from 1.
        const QString inner = root ? QStringLiteral("1") : section;
        BodyPart &body = part.parts.front();
        if (body.isMultipart()) {
            assignSections(body, inner, false);
        } else {
            assignSections(body, joined(inner, 1), false);
        }
    }
}

QString lookup(const BodyPart::Parameters &list, QStringView name)
{
    for (const auto &[key, value] : list) {
        // Case-insensitive, and the first match wins; an absent name and an empty value both give
        // an empty string.
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

void collectLeaves(const BodyPart &part, std::vector<const BodyPart *> &out)
{
    // Only multiparts are descended, so a message part is one leaf and its encapsulated body is
    // not listed.
    if (part.isMultipart()) {
        for (const BodyPart &child : part.parts)
            collectLeaves(child, out);
    } else {
        out.push_back(&part);
    }
}

} // namespace

bool BodyPart::isMessage() const
{
    // Both rfc822 and global count as encapsulated messages, so both need the envelope, body and
    // lines fields.
    return type == QLatin1String("message")
           && (subtype == QLatin1String("rfc822") || subtype == QLatin1String("global"));
}

QString BodyPart::parameter(QStringView name) const { return lookup(parameters, name); }

QString BodyPart::dispositionParameter(QStringView name) const { return lookup(dispositionParameters, name); }

std::vector<const BodyPart *> BodyPart::leaves() const
{
    std::vector<const BodyPart *> out;
    collectLeaves(*this, out);
    return out;
}

BodyPart bodyStructureFromValue(const ImapValue &value)
{
    BodyPart root = parse(value);
    // An empty section with root true gives the top part no number.
    assignSections(root, QString(), true);
    return root;
}

} // namespace veltrano::imap

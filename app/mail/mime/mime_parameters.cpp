#include "mail/mime/mime_parameters.h"

#include "core/encoding.h"
#include "core/unicode_whitespace.h"
#include "mail/mime/header_text.h"

#include <QMap>

namespace veltrano::mime {
namespace {

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// The quoted string that starts at `at` (its opening quote), unescaped; `at`
// ends just after the closing quote, or at the end when there is none.
QString quotedString(QStringView raw, qsizetype &at)
{
    QString out;
    for (++at; at < raw.size(); ++at) {
        const QChar c = raw[at];
        if (c == u'"') {
            ++at;
            return out;
        }
        if (c == u'\\' && at + 1 < raw.size()) // quoted-pair (RFC 5322 3.2.1)
            ++at;
        out.append(raw[at]);
    }
    return out;
}

// RFC 2231 section 4: "%" and two hexadecimal digits is a byte; any other
// character stands for itself (a lenient sender's raw text, in UTF-8). Raw
// text goes in a run at a time, so a character outside the BMP is encoded
// from both halves of its surrogate pair, not as two lone halves ("??").
QByteArray percentDecoded(QStringView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        if (const int byte = hexByteAt(text, i + 1); text[i] == u'%' && byte >= 0) {
            out.append(char(byte));
            i += 3;
            continue;
        }
        qsizetype end = text.indexOf(u'%', i + 1);
        if (end < 0)
            end = text.size();
        out.append(text.mid(i, end - i).toUtf8());
        i = end;
    }
    return out;
}

QString bytesIn(const QByteArray &bytes, const QString &charset)
{
    if (!charset.isEmpty()) {
        if (std::optional<QString> text = decodeCharsetLeniently(bytes, charset))
            return std::move(*text);
    }
    return headerBytesText(bytes);
}

// An extended value: charset "'" [language] "'" percent-encoded text. A
// value without the two quotes is taken as percent-encoded text alone.
std::pair<QString, QStringView> splitExtended(QStringView value)
{
    const qsizetype first = value.indexOf(u'\'');
    const qsizetype second = first < 0 ? -1 : value.indexOf(u'\'', first + 1);
    if (second < 0)
        return {QString(), value};
    return {value.left(first).trimmed().toString(), value.mid(second + 1)};
}

struct Section {
    QString value;
    bool extended = false;
};

// The continuation sections `name*N` / `name*N*` by number.
QMap<int, Section> sectionsOf(const MimeParameters &parameters, QStringView name)
{
    QMap<int, Section> sections;
    for (const auto &[key, value] : parameters) {
        if (key.size() <= name.size() + 1 || !key.startsWith(name) || key[name.size()] != u'*')
            continue;
        QStringView number = QStringView(key).mid(name.size() + 1);
        const bool extended = number.endsWith(u'*');
        if (extended)
            number.chop(1);
        bool ok = false;
        const int n = number.toInt(&ok);
        if (!ok || n < 0 || n >= kMaxParameterSections || (number.size() > 1 && number.front() == u'0'))
            continue;
        if (!sections.contains(n))
            sections.insert(n, Section{value, extended});
    }
    return sections;
}

std::optional<QString> continuedValue(const MimeParameters &parameters, QStringView name)
{
    const QMap<int, Section> sections = sectionsOf(parameters, name);
    if (!sections.contains(0))
        return std::nullopt;
    bool anyExtended = false;
    for (int n = 0; sections.contains(n); ++n)
        anyExtended = anyExtended || sections[n].extended;
    if (!anyExtended) {
        QString joined;
        for (int n = 0; sections.contains(n); ++n)
            joined += sections[n].value;
        return decodeHeaderText(joined);
    }
    QString charset;
    QByteArray bytes;
    for (int n = 0; sections.contains(n); ++n) {
        const Section &section = sections[n];
        if (!section.extended) {
            bytes += section.value.toUtf8();
            continue;
        }
        QStringView text = section.value;
        if (n == 0)
            std::tie(charset, text) = splitExtended(text);
        bytes += percentDecoded(text);
    }
    return oneLineHeaderText(bytesIn(bytes, charset)).trimmed();
}

} // namespace

MimeParameters headerParameters(QStringView raw)
{
    MimeParameters out;
    qsizetype at = 0;
    // The type before the first ";" (a quoted string there may hold one).
    while (at < raw.size() && raw[at] != u';') {
        if (raw[at] == u'"')
            quotedString(raw, at);
        else
            ++at;
    }
    while (at < raw.size() && out.size() < kMaxMimeParameters) {
        ++at; // the ";"
        const qsizetype nameStart = at;
        while (at < raw.size() && raw[at] != u'=' && raw[at] != u';')
            ++at;
        if (at >= raw.size() || raw[at] == u';')
            continue; // no value: nothing to keep
        const QString name = raw.mid(nameStart, at - nameStart).trimmed().toString().toLower();
        ++at; // the "="
        while (at < raw.size() && isBlank(raw[at].unicode()))
            ++at;
        QString value;
        if (at < raw.size() && raw[at] == u'"') {
            value = quotedString(raw, at);
            while (at < raw.size() && raw[at] != u';')
                ++at;
        } else {
            const qsizetype valueStart = at;
            while (at < raw.size() && raw[at] != u';')
                ++at;
            value = raw.mid(valueStart, at - valueStart).trimmed().toString();
        }
        if (!name.isEmpty())
            out.append({name, value});
    }
    return out;
}

std::optional<QString> parameterText(const MimeParameters &parameters, QStringView name)
{
    std::optional<QString> text;
    const QString extendedName = name.toString() + u'*';
    for (const auto &[key, value] : parameters) {
        if (key == extendedName) {
            const auto [charset, encoded] = splitExtended(value);
            text = oneLineHeaderText(bytesIn(percentDecoded(encoded), charset)).trimmed();
            break;
        }
    }
    if (!text)
        text = continuedValue(parameters, name);
    if (!text) {
        for (const auto &[key, value] : parameters) {
            if (key == name) {
                text = decodeHeaderText(value);
                break;
            }
        }
    }
    if (!text || isBlankText(*text))
        return std::nullopt;
    return text;
}

} // namespace veltrano::mime

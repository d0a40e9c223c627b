#include "mail/mime/message_body_preparation.h"

#include "core/async/worker.h"
#include "core/unicode_whitespace.h"
#include "core/white_space.h"
#include "mail/content/html_document.h"
#include "mail/content/html_message_sniffing.h"
#include "mail/content/html_node.h"
#include "mail/content/prepared_body_texts.h"
#include "mail/content/url_gate.h"

#include <QRegularExpression>

namespace veltrano::mime {
namespace {

// The tag test of the repair reads no further than this.
constexpr qsizetype kTagScanUnits = 262'144;
// Escapes a repair must find before it is tried, and must remove beyond
// the ones it leaves (a text with a few "=3D" in prose is not HTML damage).
constexpr qsizetype kMinimumEscapes = 3;
constexpr qsizetype kEscapesRemovedMargin = 2;

// An escape (RFC 2045 6.7 rule 1) or a soft line break (rule 5).
const QRegularExpression &escapePattern()
{
    static const QRegularExpression pattern(QStringLiteral("=[0-9a-fA-F]{2}|=\\r?\\n"));
    return pattern;
}

// An escaped "<", "=" or ">", or a soft line break: the marks of HTML that
// went through quoted-printable and came out undecoded.
const QRegularExpression &htmlEscapePattern()
{
    static const QRegularExpression pattern(QStringLiteral("=3[cde]|=\\r?\\n"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression &escapeRunPattern()
{
    static const QRegularExpression pattern(QStringLiteral("(?:=[0-9a-fA-F]{2})+"));
    return pattern;
}

const QRegularExpression &openingTagPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("<(?:style|title|meta|table|tbody|tr|td|div|span|img|a)(?:[") +
            QString::fromLatin1(kEcmaSpaceClass) + QStringLiteral("]|>)"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

qsizetype countEscapes(const QString &text)
{
    qsizetype count = 0;
    QRegularExpressionMatchIterator matches = escapePattern().globalMatch(text);
    while (matches.hasNext()) {
        matches.next();
        ++count;
    }
    return count;
}

// Soft line breaks removed, then each run of escapes replaced by the UTF-8
// text of its bytes (bad sequences become U+FFFD).
QString decodedEscapes(const QString &text)
{
    QString joined = text;
    joined.remove(QStringLiteral("=\r\n"));
    joined.remove(QStringLiteral("=\n"));

    QString out;
    out.reserve(joined.size());
    qsizetype copied = 0;
    QRegularExpressionMatchIterator runs = escapeRunPattern().globalMatch(joined);
    while (runs.hasNext()) {
        const QRegularExpressionMatch run = runs.next();
        out.append(QStringView(joined).sliced(copied, run.capturedStart() - copied));
        QByteArray bytes;
        const QStringView escapes = run.capturedView();
        bytes.reserve(escapes.size() / 3);
        for (qsizetype i = 0; i + 2 < escapes.size(); i += 3)
            bytes.append(char(escapes.sliced(i + 1, 2).toUShort(nullptr, 16)));
        out.append(QString::fromUtf8(bytes));
        copied = run.capturedEnd();
    }
    out.append(QStringView(joined).sliced(copied));
    return out;
}

bool looksLikeRepairedHtml(const QString &candidate)
{
    return content::looksLikeHtmlMessage(candidate) ||
           openingTagPattern().match(QStringView(candidate).left(kTagScanUnits)).hasMatch();
}

} // namespace

QuotedPrintableRepair repairQuotedPrintableHtml(const std::optional<QString> &text)
{
    if (!text)
        return {false, std::nullopt};
    const QuotedPrintableRepair unchanged{false, text};
    const qsizetype escapes = countEscapes(*text);
    if (escapes <= kMinimumEscapes || !htmlEscapePattern().match(*text).hasMatch())
        return unchanged;

    QString candidate = decodedEscapes(*text);
    const qsizetype left = countEscapes(candidate);
    if (!looksLikeRepairedHtml(candidate) || left + kEscapesRemovedMargin >= escapes)
        return unchanged;

    // A repair that changed where a link points could be an attack on the
    // URL gate (an escape hiding a different target), so it is refused.
    const QStringList links = validHtmlLinks(*text);
    if (!links.isEmpty() && validHtmlLinks(candidate) != links)
        return unchanged;
    return {true, std::move(candidate)};
}

QStringList validHtmlLinks(const QString &html)
{
    const content::HtmlDocument document = content::HtmlDocument::parse(html);
    QStringList links;
    for (const content::HtmlNode *node : content::descendants(document.document())) {
        if (!node->isElement(u"a") || node->elementNamespace() != content::HtmlNamespace::Html)
            continue;
        const std::optional<QString> href = node->attributeValue(u"href");
        if (href && content::safeWebUrl(*href))
            links.append(*href);
    }
    return links;
}

ParsedMessageBody parseMessageBody(const MessageBodyTexts &texts)
{
    const QuotedPrintableRepair plain = repairQuotedPrintableHtml(texts.plain);
    const std::optional<QString> html = repairQuotedPrintableHtml(texts.html).text;

    const bool plainIsHtml = plain.text && !isBlankText(*plain.text) &&
                             (plain.repaired || content::looksLikeHtmlMessage(*plain.text));
    const bool htmlHasText = html && !isBlankText(*html);

    // A blank HTML part must not hide the HTML that came as plain text.
    const std::optional<QString> readableHtml = plainIsHtml ? (htmlHasText ? html : plain.text) : html;
    const std::optional<QString> readablePlain = plainIsHtml ? std::nullopt : plain.text;
    const std::optional<QString> formattedHtml = htmlHasText ? html : plainIsHtml ? plain.text : std::nullopt;
    content::PreparedBodyTexts prepared = content::preparedBodyTexts(readableHtml, readablePlain, formattedHtml);
    ParsedMessageBody result;
    result.body = std::move(prepared.readable);
    result.formattedBody = std::move(prepared.formatted);
    return result;
}

QCoro::Task<ParsedMessageBody> parseMessageBodyInWorker(MessageBodyTexts texts)
{
    co_return co_await async::runOnWorker(&parseMessageBody, std::move(texts));
}

} // namespace veltrano::mime

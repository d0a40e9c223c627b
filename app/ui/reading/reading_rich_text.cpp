/*
 * Builds the HTML strings and QLabel settings that the reading views use for message text.
 * escapedRichText escapes the text and richTextSpan wraps each span, taking its style from spanCss
 * and, for a link, an anchor whose href comes from linkAnchorHref. richTextParagraph wraps a
 * string of spans in one aligned div. linkAnchorIndex turns an href reported by a label set up
 * with setUpRichTextLabel back into an index. Font family and pixel size go on the label itself
 * through applyTextStyle, not into the markup.
 */
#include "ui/reading/reading_rich_text.h"

#include <QLabel>
#include <QPalette>
#include <QStringList>

namespace veltrano::ui {
namespace {

const QString kLinkScheme = QStringLiteral("link:");

// Qt's style sheet reader takes whole pixels only ("22.5px" is dropped).
int wholePixels(double size)
{
    // Rounds to the nearest pixel and never goes below 1: 22.5 gives 23, and 0.3 gives 1.
    return qMax(1, qRound(size));
}

} // namespace

Qt::Alignment horizontalAlignment(int alignment)
{
    // Any value other than 1 or 2 gives left.
    switch (alignment) {
    case 1:
        return Qt::AlignHCenter;
    case 2:
        return Qt::AlignRight;
    default:
        return Qt::AlignLeft;
    }
}

QColor primaryColour(const QPalette &palette)
{
    return palette.color(QPalette::Link);
}

QString escapedRichText(QStringView text)
{
    // Mail text arrives with CR LF line ends (RFC 5322 section 2.1). The
    // rich-text reader starts a paragraph at CR and again at LF, so each
    // line end would be drawn as a blank line and a blank line as three:
    // a CR LF pair, or a lone CR, is one line end here.
    QString lines = text.toString();
    // CR LF must be replaced before a lone CR, or each pair would become two LFs.
    lines.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    lines.replace(u'\r', u'\n');
    return lines.toHtmlEscaped();
}

QString linkAnchorHref(qsizetype index)
{
    return kLinkScheme + QString::number(index);
}

std::optional<qsizetype> linkAnchorIndex(const QString &href, qsizetype count)
{
    // Examples with count 4: "link:3" gives 3. "link:4", "link:-1" and "link:" (an empty number
    // fails to parse) give nothing.
    if (!href.startsWith(kLinkScheme))
        return std::nullopt;
    bool ok = false;
    const qlonglong index = QStringView(href).sliced(kLinkScheme.size()).toLongLong(&ok);
    if (!ok || index < 0 || index >= count)
        return std::nullopt;
    return qsizetype(index);
}

QString spanCss(const SpanStyle &style, const QColor &primary)
{
    QStringList css;
    if (style.linked)
        css << QStringLiteral("color:%1").arg(primary.name());
    if (style.size)
        css << QStringLiteral("font-size:%1px").arg(wholePixels(*style.size));
    if (style.bold)
        css << QStringLiteral("font-weight:700");
    if (style.italic)
        css << QStringLiteral("font-style:italic");
    if (style.monospace)
        css << QStringLiteral("font-family:monospace");
    // Underline and line-through share one text-decoration declaration, because a second
    // declaration of the same property would replace the first. A linked, struck span of size 22.5
    // gives "color:<primary name>;font-size:23px;text-decoration:underline line-through".
    QStringList decoration;
    if (style.linked || style.underline)
        decoration << QStringLiteral("underline");
    if (style.strike)
        decoration << QStringLiteral("line-through");
    if (!decoration.isEmpty())
        css << QStringLiteral("text-decoration:%1").arg(decoration.join(u' '));
    return css.join(u';');
}

QString richTextSpan(const QString &escaped, const SpanStyle &style, const QColor &primary,
                     std::optional<qsizetype> linkIndex)
{
    const QString css = spanCss(style, primary);
    if (linkIndex)
        return QStringLiteral("<a href=\"%1\" style=\"%2\">%3</a>").arg(linkAnchorHref(*linkIndex), css, escaped);
    // Unstyled text that is not a link needs no wrapper.
    if (css.isEmpty())
        return escaped;
    return QStringLiteral("<span style=\"%1\">%2</span>").arg(css, escaped);
}

QString richTextParagraph(const QString &spans, const MessageTextStyle &style, int alignment)
{
    // qBound clamps the index, so 5 reads as right and -1 as left.
    static const char *const kAlign[] = {"left", "center", "right"};
    // pre-wrap keeps the escaped text's spaces and LFs. A lineHeight of 1.5 gives
    // line-height:150%.
    return QStringLiteral("<div align=\"%1\" style=\"white-space:pre-wrap;line-height:%2%\">%3</div>")
        .arg(QLatin1String(kAlign[qBound(0, alignment, 2)]))
        .arg(qRound(style.lineHeight * 100))
        .arg(spans);
}

void applyTextStyle(QLabel &label, const MessageTextStyle &style)
{
    QFont font = label.font();
    font.setFamilies({style.family});
    font.setPixelSize(wholePixels(style.size));
    label.setFont(font);
}

void setUpRichTextLabel(QLabel &label, const MessageTextStyle &style, int alignment)
{
    label.setTextFormat(Qt::RichText);
    label.setWordWrap(true);
    label.setOpenExternalLinks(false);
    label.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                  | Qt::LinksAccessibleByKeyboard);
    // AlignTop keeps the text at the top when the label is taller than its text.
    label.setAlignment(horizontalAlignment(alignment) | Qt::AlignTop);
    label.setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    applyTextStyle(label, style);
}

} // namespace veltrano::ui

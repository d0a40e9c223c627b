#pragma once
// What the conversions of one message read more than once, read once: the
// URL gate's answer for each address, and the parsed form of each style
// sheet and inline style. The readable text, the formatted runs, the hidden
// elements and the safe document of a message all ask about the same links,
// sheets and styles.

#include "mail/content/css/css_style_sheet.h"
#include "mail/content/url_gate.h"

#include <QHash>
#include <QString>

#include <memory>

namespace veltrano::content {

class MessageContentMemo {
public:
    WebUrlGateMemo &urlGate() { return _urlGate; }

    // The text of a "style" element as a style sheet.
    const css::CssStyleSheet &styleSheet(const QString &text);
    // An inline style read as the sheet "x {<style>}".
    const css::CssStyleSheet &inlineStyle(const QString &style);
    // The same when it was read before, else null (and nothing is kept).
    const css::CssStyleSheet *knownInlineStyle(const QString &style) const;
    // One declaration of a plain inline style (css::plainStyleDeclarations)
    // read alone, or null when the text is no declaration.
    const css::CssDeclaration *plainDeclaration(QStringView text);

private:
    using Sheets = QHash<QString, std::shared_ptr<const css::CssStyleSheet>>;
    static const css::CssStyleSheet &parsed(Sheets &sheets, const QString &key, const QString &source);

    WebUrlGateMemo _urlGate;
    Sheets _sheets;
    Sheets _inlineStyles;
    QHash<QString, std::shared_ptr<const css::CssDeclaration>> _plainDeclarations;
};

} // namespace veltrano::content

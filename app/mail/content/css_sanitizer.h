#pragma once
// Reduces a message's style sheets and inline styles to declarations of an
// allow-list of layout and text properties whose values load nothing and run
// nothing. Everything else is dropped without error.

#include "mail/content/css/css_style_sheet.h"

#include <QHash>
#include <QString>

#include <optional>

namespace veltrano::content {

// The kept rules printed compactly, or "" when nothing is kept or the sheet
// is refused (over 131,072 units, or over 65,536 units once printed).
QString _sanitizeStyleSheet(const QString &sheet);
// The same for a sheet already parsed from `sheet`.
QString _sanitizeStyleSheet(const QString &sheet, const css::CssStyleSheet &parsed);

// The kept declarations of an inline style as "name:value[!important]"
// joined by ";", or "".
QString _sanitizeDeclarations(const QString &style);
// The same for the style already parsed as the sheet "x {<style>}".
QString _sanitizeDeclarations(const css::CssStyleSheet &parsedStyle);

// The inline styles of one document: equal style texts are filtered once,
// and equal declarations, which the distinct styles of a message mostly
// share, are checked once across all of them.
class InlineStyleSanitizer {
public:
    // _sanitizeDeclarations of `style`; `parsed`, when given, is `style`
    // already parsed as the sheet "x {<style>}".
    const QString &operator()(const QString &style, const css::CssStyleSheet *parsed = nullptr);

private:
    QString keptDeclarations(const css::CssStyleSheet &parsed);
    void appendKeptDeclaration(QString &kept, QStringView sourceText);
    const QString &keptCommonDeclaration(QStringView sourceText);

    QHash<QString, std::optional<QString>> _styles;
    // A declaration's source text, from its name through its important
    // mark, decides what is kept of it: "name:value[!important]", or "".
    QHash<QString, QString> _declarations;
};

bool _safeDeclaration(const css::CssDeclaration &declaration);

// 1 to 500 units, and no construct that loads a resource or runs code,
// neither as written nor once escapes and comments are read.
bool _safeStyleValue(const QString &value);

// The value of a declaration as written, without the important mark.
QString _declarationSetting(const css::CssDeclaration &declaration);

} // namespace veltrano::content

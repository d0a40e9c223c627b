#include "mail/content/message_content_memo.h"

namespace veltrano::content {

const css::CssStyleSheet &MessageContentMemo::parsed(Sheets &sheets, const QString &key, const QString &source)
{
    auto known = sheets.constFind(key);
    if (known == sheets.constEnd())
        known = sheets.insert(key, std::make_shared<const css::CssStyleSheet>(css::parseCssStyleSheet(source)));
    return **known;
}

const css::CssStyleSheet &MessageContentMemo::styleSheet(const QString &text)
{
    return parsed(_sheets, text, text);
}

const css::CssStyleSheet &MessageContentMemo::inlineStyle(const QString &style)
{
    if (const auto known = _inlineStyles.constFind(style); known != _inlineStyles.constEnd())
        return **known;
    return parsed(_inlineStyles, style, QStringLiteral("x {") + style + u'}');
}

const css::CssDeclaration *MessageContentMemo::plainDeclaration(QStringView text)
{
    // Looked up without copying the text.
    auto known = _plainDeclarations.constFind(QString::fromRawData(text.data(), text.size()));
    if (known == _plainDeclarations.constEnd()) {
        QString sheet = QStringLiteral("x {");
        sheet += text;
        sheet += u'}';
        const css::CssStyleSheet alone = css::parseCssStyleSheet(sheet);
        std::optional<css::CssDeclaration> declaration;
        if (!alone.rules.empty() && !alone.rules.front().declarations.empty())
            declaration = alone.rules.front().declarations.front();
        known = _plainDeclarations.insert(text.toString(), std::move(declaration));
    }
    return known->has_value() ? &**known : nullptr;
}

const css::CssStyleSheet *MessageContentMemo::knownInlineStyle(const QString &style) const
{
    const auto known = _inlineStyles.constFind(style);
    return known == _inlineStyles.constEnd() ? nullptr : known->get();
}

} // namespace veltrano::content

/*
 * Caches parsed CSS for one message, keyed by the source text, so each distinct style sheet,
 * inline style and plain declaration is parsed once. Values sit behind shared pointers in the
 * hashes and nothing is removed, so the references and pointers handed out stay valid while the
 * memo lives.
 */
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
    // Looked up before the wrapped text is built, so a hit costs no string concatenation.
    if (const auto known = _inlineStyles.constFind(style); known != _inlineStyles.constEnd())
        return **known;
    // The key is the bare style while the parser reads it wrapped in a rule, so later lookups by
    // the bare style find it.
    return parsed(_inlineStyles, style, QStringLiteral("x {") + style + u'}');
}

const css::CssDeclaration *MessageContentMemo::plainDeclaration(QStringView text)
{
    // Looked up without copying the text.
    auto known = _plainDeclarations.constFind(QString::fromRawData(text.data(), text.size()));
    if (known == _plainDeclarations.constEnd()) {
        std::optional<css::CssDeclaration> declaration = css::parsePlainDeclaration(text);
        // The stored key is a copy of the text; a failed parse is stored as null, so it is not
        // parsed again.
        known = _plainDeclarations.insert(
            text.toString(), declaration ? std::make_shared<const css::CssDeclaration>(std::move(*declaration)) : nullptr);
    }
    return known->get();
}

const css::CssStyleSheet *MessageContentMemo::knownInlineStyle(const QString &style) const
{
    const auto known = _inlineStyles.constFind(style);
    return known == _inlineStyles.constEnd() ? nullptr : known->get();
}

} // namespace veltrano::content

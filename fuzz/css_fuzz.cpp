// The CSS tokenizer, parser, printer and sanitiser on arbitrary text: nothing
// fails, sanitising is idempotent (the printed sheet reads back to the same
// kept rules), shared inline-style work changes no answer, a declaration
// read alone reads as within a rule set, and the fast reading of a style
// attribute for the elements a message hides answers as the full parse.
#include "mail/content/css/css_printer.h"
#include "mail/content/css/css_style_sheet.h"
#include "mail/content/css_sanitizer.h"
#include "mail/content/hidden_email_elements.h"
#include "mail/content/message_content_memo.h"

#include "fuzz_check.h"

#include <QString>

#include <cstdint>

using namespace veltrano::content;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 256 * 1024)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)css::printCssCompact(css::parseCssStyleSheet(text));

    const QString sheet = _sanitizeStyleSheet(text);
    fuzzCheck(sheet.size() <= 65'536);
    fuzzCheck(_sanitizeStyleSheet(sheet) == sheet);

    // What a style attribute hides, read fast and in full, also when an
    // earlier attribute of the same message filled the memo.
    MessageContentMemo memo;
    const InlineHiding fast = inlineStyleHiding(memo, text, InlineStyleReading::fast);
    fuzzCheck(fast == inlineStyleHiding(memo, text, InlineStyleReading::full));
    fuzzCheck(inlineStyleHiding(memo, text, InlineStyleReading::fast) == fast);

    const QString inlineStyle = _sanitizeDeclarations(text);
    fuzzCheck(_sanitizeDeclarations(inlineStyle) == inlineStyle);

    // A document's shared inline-style work answers as a fresh reading, for
    // the whole text and for each of its declarations read again alone.
    InlineStyleSanitizer styles;
    fuzzCheck(styles(text) == inlineStyle);
    for (const QStringView part : QStringView(text).tokenize(u';')) {
        const QString alone = part.toString();
        fuzzCheck(styles(alone) == _sanitizeDeclarations(alone));
        // A declaration read alone reads as it does within a rule set.
        const std::optional<css::CssDeclaration> declaration = css::parsePlainDeclaration(part);
        const css::CssStyleSheet sheet = css::parseCssStyleSheet(u"x {"_qs + alone + u'}');
        const css::CssDeclaration *expected =
            sheet.rules.empty() || sheet.rules.front().declarations.empty() ? nullptr
                                                                             : &sheet.rules.front().declarations.front();
        fuzzCheck(declaration.has_value() == (expected != nullptr));
        if (declaration && expected) {
            fuzzCheck(declaration->name == expected->name && declaration->important == expected->important
                      && declaration->starHack == expected->starHack && declaration->wellFormed == expected->wellFormed
                      && declaration->sourceText == expected->sourceText
                      && declaration->valueText == expected->valueText
                      && declaration->decodedValue == expected->decodedValue);
        }
    }
    return 0;
}

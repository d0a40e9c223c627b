#include "mail/imap/modified_utf7.h"

#include <gtest/gtest.h>

namespace veltrano::imap {
namespace {

struct Utf7Case {
    const char16_t *decoded;
    const char *encoded;
};

TEST(ModifiedUtf7, EncodesAndDecodesTheCanonicalForm)
{
    const Utf7Case cases[] = {
        {u"INBOX", "INBOX"},
        {u"", ""},
        {u"A&B", "A&-B"},
        {u"&", "&-"},
        {u"~peter/mail/台北/日本語", "~peter/mail/&U,BTFw-/&ZeVnLIqe-"}, // RFC 3501 §5.1.3 example
        {u"Entwürfe", "Entw&APw-rfe"},
        {u"Ünicode ünd ä", "&ANw-nicode &APw-nd &AOQ-"},
        {u"é&", "&AOk-&-"},
        {u"Ordner 😀", "Ordner &2D3eAA-"},    // a surrogate pair
        {u"tab\there", "tab&AAk-here"},       // control characters are encoded, never sent raw
        {u"line\r\nbreak", "line&AA0ACg-break"},
    };
    for (const Utf7Case &c : cases) {
        const QString text = QString::fromUtf16(c.decoded);
        EXPECT_EQ(encodeModifiedUtf7(text), QByteArray(c.encoded)) << c.encoded;
        const auto decoded = decodeModifiedUtf7(c.encoded);
        ASSERT_TRUE(decoded.has_value()) << c.encoded;
        EXPECT_EQ(*decoded, text) << c.encoded;
    }
}

TEST(ModifiedUtf7, RefusesEverythingButTheCanonicalForm)
{
    const char *invalid[] = {
        "&U,BTFw",      // unterminated run
        "&AGE-",        // "a" encoded although it must stand for itself
        "&AOk-&AOk-",   // two runs back to back
        "&AOl-",        // non-zero padding bits
        "&AOkA-",       // six surplus bits
        "&2D0-",        // lone high surrogate
        "&3gA-",        // lone low surrogate
        "&A/k-",        // "/" belongs to RFC 2152 base64, not the modified form
        "caf\xc3\xa9",  // raw 8-bit
        "a\tb",         // raw control character
        "&=-",          // not base64 at all
    };
    for (const char *text : invalid)
        EXPECT_FALSE(decodeModifiedUtf7(text).has_value()) << text;
}

} // namespace
} // namespace veltrano::imap

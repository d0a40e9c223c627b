// Header text as its sender wrote it: encoded words decoded one by one and
// joined per charset, and the result on one line.

#include "mail/mime/header_text.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace veltrano::mime {
namespace {

// Adjacent encoded words are joined without the whitespace between them. Words in one charset have
// their bytes joined before decoding, so a character split across words comes out whole.
TEST(HeaderText, SplitEncodedWordsDecodeWhole)
{
    struct Case {
        const char *why;
        const char *raw;
        QString shown;
    };
    // A word that cannot be decoded, or that names an unknown charset, stays as written and keeps
    // the space after it. A Q word ending in a lone = keeps that =. Plain text loses only its
    // leading and trailing spaces.
    const Case cases[] = {
        {"a base64 word padded on its own", "=?UTF-8?B?SGVsbG8=?= =?UTF-8?B?IFdvcmxk?=", u"Hello World"_qs},
        {"both words padded", "=?UTF-8?B?SGVsbA==?= =?UTF-8?B?byBXb3JsZA==?=", u"Hello World"_qs},
        {"three words as Python's email writes them, folded",
         "=?utf-8?b?0J/RgNC40LLQtdGCLCDRjdGC0L4g0LTQu9C40L3QvdCw0Y8g0YLQtdC80LAg0L8=?=\r\n"
         " =?utf-8?b?0LjRgdGM0LzQsCDQtNC70Y8g0L/RgNC+0LLQtdGA0LrQuCDRgNCw0LfQsdC40LU=?=\r\n"
         " =?utf-8?b?0L3QuNGP?=",
         u"Привет, это длинная тема письма для проверки разбиения"_qs},
        {"a character's bytes split across two base64 words", "=?UTF-8?B?Y2Fmww==?= =?UTF-8?B?qQ==?=", u"café"_qs},
        {"Q words split between the escapes of one character", "=?UTF-8?Q?caf=C3?=\r\n =?UTF-8?Q?=A9_au_lait?=",
         u"café au lait"_qs},
        {"a Q word that ends in half an escape keeps it as written", "=?UTF-8?Q?100=?= =?UTF-8?Q?_sure?=",
         u"100= sure"_qs},
        {"a run whose charsets differ", "=?ISO-8859-1?Q?caf=E9?= =?UTF-8?B?IOKCrA==?=", u"café €"_qs},
        {"letter case of charsets and encodings", "=?utf-8?q?caf=C3?= =?UTF-8?b?qQ==?=", u"café"_qs},
        {"a language after the charset (RFC 2231)", "=?UTF-8*de?Q?Gr=C3=BC=C3=9Fe?=", u"Grüße"_qs},
        {"base64 without its padding", "=?UTF-8?B?SGVsbG8?=", u"Hello"_qs},
        {"text between words keeps its spaces", "=?UTF-8?Q?a?= and  =?UTF-8?Q?b?=", u"a and  b"_qs},
        {"text outside words, folded", "Re: =?UTF-8?Q?caf=C3=A9?=\r\n menu", u"Re: café menu"_qs},
        {"an unknown charset stays as written, with its space", "=?x-unknown?Q?abc?= =?UTF-8?Q?d?=",
         u"=?x-unknown?Q?abc?= d"_qs},
        {"undecodable base64 stays as written", "=?UTF-8?B?S*G?= x", u"=?UTF-8?B?S*G?= x"_qs},
        {"not a word", "1 =? 2 ?= 3 =?UTF-8?Z?x?=", u"1 =? 2 ?= 3 =?UTF-8?Z?x?="_qs},
        {"bytes not valid in their charset", "=?UTF-8?Q?a=FFb?=", u"a\uFFFDb"_qs},
        {"plain text", "  Quarterly report  ", u"Quarterly report"_qs},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decodeHeaderText(QString::fromUtf8(c.raw)), c.shown) << c.why;
}

// Each run of line breaks, tabs or Unicode separators becomes one space, and other controls become
// U+FFFD, so a header value never spans lines.
TEST(HeaderText, DecodedTextIsOneLine)
{
    struct Case {
        const char *why;
        QString raw;
        QString shown;
    };
    // The first case shows a decoded CRLF followed by Bcc: staying inside this value as plain
    // text.
    const Case cases[] = {
        {"a decoded line break with a header after it", u"=?UTF-8?Q?line1=0D=0ABcc:_evil@example.org?="_qs,
         u"line1 Bcc: evil@example.org"_qs},
        {"a run of tabs and line breaks", u"=?UTF-8?B?YQkNCgliDWM=?="_qs, u"a b c"_qs},
        {"NUL and other C0 controls", u"=?UTF-8?Q?a=00b=07c=1Bd?="_qs, u"a\uFFFDb\uFFFDc\uFFFDd"_qs},
        {"Unicode line and paragraph separators", u"=?UTF-8?B?YeKAqGLigKljwoVk?="_qs, u"a b c d"_qs},
        {"a bare line end in raw text", u"first\nsecond\rthird"_qs, u"first second third"_qs},
        {"controls in raw text", u"a\u0001b"_qs, u"a\uFFFDb"_qs},
    };
    for (const Case &c : cases)
        EXPECT_EQ(decodeHeaderText(c.raw), c.shown) << c.why;
}

// Bytes that are valid UTF-8 are read as UTF-8. Otherwise the whole string is read as
// Windows-1252, where 0xE9 is é and 0x80 is €.
TEST(HeaderText, RawBytesAreUtf8ElseWindows1252)
{
    EXPECT_EQ(headerBytesText("caf\xc3\xa9"), u"café"_qs);
    EXPECT_EQ(headerBytesText("caf\xe9 \x80"), u"café €"_qs);
}

} // namespace
} // namespace veltrano::mime

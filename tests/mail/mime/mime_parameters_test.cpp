// File names as their sender wrote them: RFC 2231 extended values and
// continuations, quoted strings, and encoded words in plain values.

#include "mail/mime/mime_parameters.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace veltrano::mime {
namespace {

// Names holding quotes, semicolons and non-ASCII text, each in the forms
// senders write; every form must give the whole name.
TEST(MimeParameters, FileNamesInEveryFormReadWhole)
{
    struct Case {
        const char *why;
        const char *header;
        std::optional<QString> name;
    };
    // Each row runs headerParameters on a Content-Disposition value and asks parameterText for
    // filename. Every form must reach the same whole name, whether split into sections,
    // percent-escaped in a named charset or written as encoded words. nullopt covers a missing
    // name, a blank one, and sections without section 0.
    const Case cases[] = {
        {"RFC 2231 extended value with quotes", "attachment; filename*=UTF-8''%3Cimg%20src%3D%22x%22%3E",
         u"<img src=\"x\">"_qs},
        {"quoted string with escaped quotes and a semicolon", R"(attachment; filename="<img src=\"x\">; b.txt")",
         u"<img src=\"x\">; b.txt"_qs},
        {"extended value with a language and a semicolon", "attachment; filename*=utf-8'en'a%3B%20b%20%C3%BC.pdf",
         u"a; b ü.pdf"_qs},
        {"extended continuations, a character split across sections",
         "attachment;\r\n filename*0*=UTF-8''Gr%C3%BC%C3;\r\n filename*1*=%9Fe%20%22x%22;\r\n filename*2=.txt",
         u"Grüße \"x\".txt"_qs},
        {"continuations out of order", "attachment; filename*1=\"b; c.txt\"; filename*0=\"a \"", u"a b; c.txt"_qs},
        {"extended value in another charset", "attachment; filename*=iso-8859-1''caf%E9.txt", u"café.txt"_qs},
        {"extended value wins over the plain one", "attachment; filename=\"fallback.bin\"; filename*=UTF-8''real.pdf",
         u"real.pdf"_qs},
        {"encoded words in a quoted value, split",
         "attachment; filename=\"=?UTF-8?B?R3LDvMOfZSBhbiA=?= =?UTF-8?B?YWxsZS50eHQ=?=\"", u"Grüße an alle.txt"_qs},
        {"a token value", "attachment; size=12; filename=report.pdf", u"report.pdf"_qs},
        {"a decoded line break", "attachment; filename*=UTF-8''a%0D%0Ab.txt", u"a b.txt"_qs},
        {"raw characters outside the BMP in an extended value", "attachment; filename*=UTF-8''party 🎉%20📎.txt",
         u"party 🎉 📎.txt"_qs},
        {"a raw character outside the BMP in an extended section",
         "attachment; filename*0*=UTF-8''🎉%F0%9F;\r\n filename*1*=%93%8E📎.txt", u"🎉📎📎.txt"_qs},
        {"no file name", "inline; size=12", std::nullopt},
        {"a blank file name", "attachment; filename=\"  \"", std::nullopt},
        {"a section missing its start", "attachment; filename*1=tail.txt", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parameterText(headerParameters(QString::fromUtf8(c.header)), u"filename"), c.name) << c.why;
}

TEST(MimeParameters, HeaderParametersAreBounded)
{
    QString header = u"attachment"_qs;
    for (int i = 0; i < 1000; ++i)
        header += u"; p"_qs + QString::number(i) + u"=v"_qs;
    // Of 1000 parameters, parsing keeps exactly kMaxMimeParameters.
    EXPECT_EQ(headerParameters(header).size(), kMaxMimeParameters);
    // An unterminated quote runs to the end of the header, so the semicolon inside it stays part
    // of the value.
    EXPECT_EQ(headerParameters(u"attachment; filename=\"unterminated; x"_qs),
              MimeParameters({{u"filename"_qs, u"unterminated; x"_qs}}));
}

} // namespace
} // namespace veltrano::mime

/*
 * Tests for inlineImageContentId and referencedInlineImageIds. inlineImageContentId turns a "cid:"
 * picture reference into a normal form: the scheme is matched in any case, percent escapes are
 * decoded, spaces and angle brackets are trimmed, and the result is lowercased. It is refused past
 * 200 units, when it holds characters outside the allowed set, or when its escapes do not decode
 * to UTF-8. referencedInlineImageIds collects distinct ids from the first fifty pictures that have
 * a source.
 */
#include "mail/content/inline_image_ids.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace veltrano::content {
namespace {

TEST(InlineImageIds, ContentIdNormalForm)
{
    // 196 a plus "@b.c" is exactly 200 units, the longest id accepted.
    const QString id200 = QString(196, u'a') + u"@b.c"_qs;
    const struct {
        QString reference;
        std::optional<QString> id;
    } cases[] = {
        {u"CID:%3CPart1.ABC%40Example.COM%3E"_qs, u"part1.abc@example.com"_qs},
        {u"cid: <x_y+z-1> "_qs, u"x_y+z-1"_qs},
        {u"Cid:a+b"_qs, u"a+b"_qs}, // "+" is not a space here
        {u"cid:"_qs + id200, id200},
        {u"cid:%41"_qs + id200, std::nullopt}, // 201 units
        {u"cid:"_qs, std::nullopt},
        {u"cid:<>"_qs, std::nullopt},
        {u"cid:%4"_qs, std::nullopt},
        {u"cid:%zz1"_qs, std::nullopt},
        {u"cid:a%20b"_qs, std::nullopt},
        {u"cid:\u00e9"_qs, std::nullopt}, // raw non-ASCII
        {u"cid:%C3%A9"_qs, std::nullopt}, // decodes, but outside the allowed characters
        {u"cid:%FF"_qs, std::nullopt}, // not UTF-8
        {u"cid:a/b"_qs, std::nullopt},
        {u"https://example.com/a.png"_qs, std::nullopt},
        {u" cid:a"_qs, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(inlineImageContentId(c.reference), c.id) << c.reference.toStdString();
}

TEST(InlineImageIds, ReferencedIdsComeFromTheFirstFiftyPicturesWithASource)
{
    EXPECT_TRUE(referencedInlineImageIds(std::nullopt).isEmpty());
    EXPECT_TRUE(referencedInlineImageIds(u"<img src='https://example.com/a.png'>"_qs).isEmpty());

    QString html = u"<img><img alt=x>"_qs; // no "src": not among the fifty
    html += u"<img src='CID:Logo'><img src='cid:logo'><img src='cid:%zz'><img src='https://example.com/p.png'>"_qs;
    // Four pictures with a source come before these 56, leaving room for 46 of them within the
    // fifty.
    for (int i = 0; i < 56; ++i)
        html += u"<img src='cid:p%1'>"_qs.arg(i);
    QStringList expected{u"logo"_qs};
    for (int i = 0; i < 46; ++i)
        expected << u"p%1"_qs.arg(i);
    // "CID:Logo" and "cid:logo" give one "logo". The %zz and https pictures use up places without
    // giving an id, so p0 to p45 are listed and p46 onward are not.
    EXPECT_EQ(referencedInlineImageIds(html), expected);
}

} // namespace
} // namespace veltrano::content

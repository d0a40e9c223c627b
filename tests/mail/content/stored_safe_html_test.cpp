#include "mail/content/stored_safe_html.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace veltrano::content {
namespace {

QString v3(const QString &html)
{
    return u"{\"v\":3,\"html\":\""_qs + html + u"\",\"runs\":[]}"_qs;
}

TEST(StoredSafeHtml, DecodesOnlyTheDocumentOfAVersionThreeBody)
{
    EXPECT_EQ(decodeSafeMessageHtml(v3(u"<!doctype html><html><head></head><body>x</body></html>"_qs)),
              u"<!doctype html><html><head><style>body{box-sizing:border-box!important;padding-left:14px!important;"
              u"padding-right:14px!important;}</style></head><body>x</body></html>"_qs);
    for (const QString &body :
         {v3(u"<!DOCTYPE html><html><head></head></html>"_qs), v3(u"<!doctype html><html><body>x</body></html>"_qs),
          v3(u"<!doctype html></head>"_qs + QString(393'202, u'x')), u"{\"v\":1,\"runs\":[]}"_qs,
          u"{\"v\":3,\"html\":\"<!doctype html></head>\",\"runs\":{}}"_qs, u"{\"v\":3,"_qs, u""_qs})
        EXPECT_EQ(decodeSafeMessageHtml(body), std::nullopt) << body.left(100).toStdString();
    EXPECT_TRUE(decodeSafeMessageHtml(v3(u"<!doctype html></head>"_qs + QString(393'194, u'x'))));
}

TEST(StoredSafeHtml, MissingLinksWhenMostAnchorsLostTheirTarget)
{
    auto body = [](int without, int with) {
        return v3(u"<!doctype html><html><head></head><body>"_qs + u"<a>x</a>"_qs.repeated(without)
                  + u"<a href='https://example.com/'>y</a>"_qs.repeated(with) + u"</body></html>"_qs);
    };
    EXPECT_TRUE(hasLikelyMissingHtmlLinks(body(5, 4)));
    EXPECT_FALSE(hasLikelyMissingHtmlLinks(body(4, 0)));
    EXPECT_FALSE(hasLikelyMissingHtmlLinks(body(5, 5)));
    EXPECT_FALSE(hasLikelyMissingHtmlLinks(u"{\"v\":1,\"runs\":[]}"_qs));
}

} // namespace
} // namespace veltrano::content

/*
 * Checks the mail signature rules. readMailSignature combines the record saved under
 * "signature:<account>" with a per-account opt-out flag kept in sync meta.
 * rememberMailSignatureChoice sets or clears that flag from the text the user saves.
 * mailBodyWithLinkedDefaultSignature turns a plain body into HTML in which the default line links
 * to the product site, or gives nullopt when the body should go out as plain text.
 */
#include "data/settings/store_fixture.h"
#include "data/settings/mail_signature_store.h"
#include "domain/mail_signature.h"

#include "service_build_settings.h"

namespace veltrano::test {
namespace {

// Each test gets a newly opened store, so records and flags written by one test are never seen by
// another.
class MailSignatureTest : public StoreTest {
protected:
    void SetUp() override { store = openStore(); }
    std::unique_ptr<ClientStore> store;
};

TEST_F(MailSignatureTest, TheDefaultLineIsAddedUnlessPresentOrOptedOut)
{
    struct Case {
        const char *payload; // nullptr: no record
        bool optedOut;
        QString expected;
    };
    // The default line is added after a blank line unless some line of the text, once trimmed, is
    // exactly "Get Veltrano". "Ann Get Veltrano" still gets it, because that line holds more than
    // the default. An opted-out account keeps its own text as it is, including an empty one.
    const std::vector<Case> cases = {
        {nullptr, false, "Get Veltrano"},
        {nullptr, true, "Get Veltrano"}, // no record: the opt-out has nothing to keep
        {R"({})", false, "Get Veltrano"},
        {R"({"text":""})", false, "Get Veltrano"},
        {R"({"text":"Ann"})", false, "Ann\n\nGet Veltrano"},
        {R"({"text":"Ann\r\n\t Get Veltrano  \r\nLondon"})", false, "Ann\r\n\t Get Veltrano  \r\nLondon"},
        {R"({"text":"Ann Get Veltrano"})", false, "Ann Get Veltrano\n\nGet Veltrano"},
        {R"({"text":"Ann"})", true, "Ann"},
        {R"({"text":""})", true, ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        // Every case uses its own account (a0, a1, ...), so one case's record or opt-out flag
        // cannot change another case's result.
        const QString account = QStringLiteral("a%1").arg(i);
        if (c.payload)
            store->save("signature:" + account, "signature", parseJson(c.payload));
        if (c.optedOut)
            store->setSyncMeta("mail-signature-default-opt-out-v1:" + account, "1");
        EXPECT_EQ(readMailSignature(*store, account), c.expected) << (c.payload ? c.payload : "(none)") << c.optedOut;
    }
}

TEST_F(MailSignatureTest, SavingWithoutTheDefaultLineKeepsItOut)
{
    store->save("signature:a1", "signature", parseJson(R"({"text":"Ann"})"));
    // Saving text without the default line stores the flag "1", but only for that account, as the
    // a2 read shows.
    rememberMailSignatureChoice(*store, "a1", "Ann");
    EXPECT_EQ(store->syncMeta("mail-signature-default-opt-out-v1:a1"), "1");
    EXPECT_EQ(readMailSignature(*store, "a1"), "Ann");
    EXPECT_EQ(readMailSignature(*store, "a2"), "Get Veltrano") << "the opt-out is per account";

    // Saved text that does contain the line, here with a trailing space, removes the flag. The
    // read that follows is the stored "Ann" with the default line added again.
    rememberMailSignatureChoice(*store, "a1", "Ann\n\nGet Veltrano ");
    EXPECT_EQ(store->syncMeta("mail-signature-default-opt-out-v1:a1"), std::nullopt);
    EXPECT_EQ(readMailSignature(*store, "a1"), "Ann\n\nGet Veltrano");
}

// Expected output escapes &, ", ', / and the angle brackets to entities, turns each newline into
// <br> and wraps everything in one div. The site URL is escaped as an attribute value inside href.
// A link is made only when the signature holds the default line, and only the first body line that
// is exactly "Get Veltrano" becomes the anchor. A later copy stays text.
TEST(MailSignatureHtml, OnlyTheFirstExactDefaultLineBecomesTheLink)
{
    const QString site = QStringLiteral("https://site.example/get?a=1&b=\"2\"");
    const QString anchor = QStringLiteral("<a href=\"https://site.example/get?a=1&amp;b=&quot;2&quot;\">Get Veltrano</a>");
    struct Case {
        const char *body;
        const char *signature;
        std::optional<QString> expected;
    };
    const std::vector<Case> cases = {
        {"a <b> c\nGet Veltrano", "Get Veltrano", "<div>a &lt;b&gt; c<br>" + anchor + "</div>"},
        {"& \" ' / <\n\nGet Veltrano\nGet Veltrano", "Hi\n\nGet Veltrano",
         "<div>&amp; &quot; &#39; &#47; &lt;<br><br>" + anchor + "<br>Get Veltrano</div>"},
        {"<script>\nGet Veltrano", "Get Veltrano", "<div>&lt;script&gt;<br>" + anchor + "</div>"},
        // The signature has the line only with trailing spaces; the body copy
        // is not exact, so nothing is linked.
        {"Hi\n\nGet Veltrano  ", "Hi\n\nGet Veltrano  ", std::nullopt},
        {"Hi\n\nGet Veltrano", "Hi\n\nGet Veltrano  ", "<div>Hi<br><br>" + anchor + "</div>"},
        {"Hi\n\nGet Veltrano", "Hi", std::nullopt}, // opted out: plain text only
        {"Hi", "Get Veltrano", std::nullopt},
        {"", "Get Veltrano", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mailBodyWithLinkedDefaultSignature(c.body, c.signature, site), c.expected) << c.body;
}

TEST(MailSignatureHtml, WithoutAWebSiteTheDefaultLineGoesOutAsPlainText)
{
    const QString body = QStringLiteral("Hi\n\nGet Veltrano");
    // An empty site URL always gives plain text, even when body and signature both carry the
    // default line.
    EXPECT_EQ(mailBodyWithLinkedDefaultSignature(body, body, QString()), std::nullopt);
    // The default build names no web site, so no message links anywhere.
    if (*build::kProductWebSiteUrl != '\0')
        GTEST_SKIP() << "this build names a web site";
    // The two-argument call is checked only when build::kProductWebSiteUrl is empty.
    EXPECT_EQ(mailBodyWithLinkedDefaultSignature(body, body), std::nullopt);
}

} // namespace
} // namespace veltrano::test

/*
 * Checks mail server autoconfiguration. domainFor takes a lower-cased domain from a usable
 * address. parse reads one clientConfig XML document into MailServerSettings, or gives nullopt
 * when no usable pair of servers is found, and throws a FormatError for documents that break its
 * limits. AutoconfigHttp reads a document over HTTPS, and ProviderAutoconfig::find tries two
 * document paths in order. The HTTPS tests route paths on an HttpsFake and inspect the requests it
 * records. The fetch tests inject a lambda in place of HTTP.
 */
#include "mail/autoconfig/provider_autoconfig.h"

#include "core/errors.h"
#include "mail/autoconfig/autoconfig_http.h"
#include "support/async_test.h"
#include "support/https_fake.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace veltrano::autoconfig {
namespace {

using test::HttpsFake;
using Reply = HttpsFake::Reply;

// Mixed case on purpose: usernames keep the case of the address while host names come out
// lower-cased.
const QString kAddress = QStringLiteral("Jane.Doe@Example.com");

// Writes one server element with the values in the order the format expects. The port is passed as
// text so that a case can supply an out-of-range value.
QString server(const char *element, const char *type, const QString &host, const QString &user,
               const char *socketType = "SSL", const char *port = "993", const char *auth = "password-cleartext")
{
    return QStringLiteral("<%1 type=\"%2\"><hostname>%3</hostname><port>%4</port><socketType>%5</socketType>"
                          "<authentication>%6</authentication><username>%7</username></%1>")
        .arg(QLatin1String(element), QLatin1String(type), host, QLatin1String(port), QLatin1String(socketType),
             QLatin1String(auth), user);
}

// IMAP defaults to SSL on 993, and SMTP (below) to STARTTLS on 587.
QString imap(const QString &host, const QString &user, const char *socketType = "SSL", const char *auth = "password-cleartext")
{
    return server("incomingServer", "imap", host, user, socketType, "993", auth);
}

QString smtp(const QString &host, const QString &user, const char *socketType = "STARTTLS")
{
    return server("outgoingServer", "smtp", host, user, socketType, "587");
}

// The non-matching other.net comes first and the real domain is padded with spaces, so any domain
// element may match and its text is trimmed before comparing.
QString document(const QString &servers, const QString &domain = QStringLiteral("example.com"))
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<clientConfig version=\"1.1\">"
                          "<emailProvider id=\"example\"><domain>other.net</domain><domain> %1 </domain>%2"
                          "</emailProvider></clientConfig>")
        .arg(domain, servers);
}

// Uses the %EMAILDOMAIN% and %EMAILADDRESS% placeholders, which parse fills from the address.
// "IMAP.%EMAILDOMAIN%" ends up as "imap.example.com".
const QString kValid = document(imap(QStringLiteral("IMAP.%EMAILDOMAIN%"), QStringLiteral("%EMAILADDRESS%"))
                                + smtp(QStringLiteral("smtp.example.com"), QStringLiteral("%EMAILADDRESS%")));

MailServerSettings expectedValid()
{
    // SSL IMAP on 993 gives imapStartTls false, and STARTTLS SMTP on 587 gives smtpStartTls true.
    // The username is the whole address.
    return {QStringLiteral("imap.example.com"), QStringLiteral("smtp.example.com"), kAddress, 993, 587, false, true};
}

// Returns the FormatError message, or a sentinel when the call throws none. Any other exception
// passes through.
QString formatErrorOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const FormatError &error) {
        return error.message();
    }
    return QStringLiteral("(no format error)");
}

TEST(ProviderAutoconfig, DomainOfUsableAddressesOnly)
{
    // The domain is lower-cased, and a 63-character label is the longest accepted. The list that
    // follows refuses 64.
    EXPECT_EQ(ProviderAutoconfig::domainFor(QStringLiteral("a@Mail.Example.COM")), "mail.example.com");
    EXPECT_EQ(ProviderAutoconfig::domainFor(QStringLiteral("a@") + QString(63, QLatin1Char('b')) + QStringLiteral(".com")),
              QString(63, QLatin1Char('b')) + QStringLiteral(".com"));
    // Refused: two "@" or none, an empty local part, a single-label domain, a label that starts or
    // ends with "-", a trailing dot, white space, control or non-ASCII characters, an underscore,
    // and a 1,025-character address.
    const QString bad[] = {
        QStringLiteral("a@b@example.com"), QStringLiteral("a b@example.com"), QStringLiteral("<a@example.com"),
        QStringLiteral("@example.com"),    QStringLiteral("a@localhost"),     QStringLiteral("a@-x.example.com"),
        QStringLiteral("a@x-.com"),        QStringLiteral("a@example.com."),  QStringLiteral("a\t@example.com"),
        QStringLiteral("a\x7f@example.com"), QString::fromUtf8("a\u00a0@example.com"), QStringLiteral("a@exa_mple.com"),
        QStringLiteral("example.com"),     QStringLiteral("a@") + QString(64, QLatin1Char('b')) + QStringLiteral(".com"),
        QString(1'013, QLatin1Char('a')) + QStringLiteral("@example.com"),
    };
    for (const QString &address : bad) {
        SCOPED_TRACE(address.left(40).toStdString());
        EXPECT_EQ(formatErrorOf([&] { ProviderAutoconfig::domainFor(address); }), "Enter your email address first.");
    }
}

// The first IMAP server whose username also appears on an SMTP server is picked, and each side
// keeps its own socket type.
TEST(ProviderAutoconfig, ParsesTheFirstImapServerThatShareItsUserWithAnSmtpServer)
{
    EXPECT_EQ(ProviderAutoconfig::parse(kValid, kAddress), expectedValid());

    // IMAP users A and B, SMTP user B: the pair of B.
    const auto paired = ProviderAutoconfig::parse(
        document(imap(QStringLiteral("a.example.com"), QStringLiteral("A")) + imap(QStringLiteral("b.example.com"), QStringLiteral("B"), "STARTTLS")
                 + smtp(QStringLiteral("out.example.com"), QStringLiteral("B"), "SSL")),
        kAddress);
    ASSERT_TRUE(paired);
    EXPECT_EQ(paired->imapHost, "b.example.com");
    EXPECT_EQ(paired->username, "B");
    EXPECT_TRUE(paired->imapStartTls);
    EXPECT_FALSE(paired->smtpStartTls);

    // The local part keeps its case; the host is lower-cased.
    const auto local = ProviderAutoconfig::parse(
        document(imap(QStringLiteral("Mail.%EMAILDOMAIN%"), QStringLiteral("%EMAILLOCALPART%"))
                 + smtp(QStringLiteral("mail.example.com"), QStringLiteral("%EMAILLOCALPART%"))),
        kAddress);
    ASSERT_TRUE(local);
    EXPECT_EQ(local->username, "Jane.Doe");
    EXPECT_EQ(local->imapHost, "mail.example.com");
}

TEST(ProviderAutoconfig, ServersThatCannotServePassedOverOrNoSettings)
{
    const QString user = QStringLiteral("u");
    const QString out = smtp(QStringLiteral("smtp.example.com"), user);
    // None of these can be used: POP3, a plain socket, OAuth2 only, a placeholder parse does not
    // know, a malformed host, port 65536, or no shared user. Each gives nullopt rather than an
    // error.
    const std::pair<const char *, QString> none[] = {
        {"POP3 only", server("incomingServer", "pop3", QStringLiteral("pop.example.com"), user) + out},
        {"plain socket", imap(QStringLiteral("imap.example.com"), user, "plain") + out},
        {"OAuth2 only", imap(QStringLiteral("imap.example.com"), user, "SSL", "OAuth2") + out},
        {"placeholder left", imap(QStringLiteral("imap.example.com"), QStringLiteral("%UNKNOWN%")) + smtp(QStringLiteral("s.example.com"), QStringLiteral("%UNKNOWN%"))},
        {"bad host", imap(QStringLiteral("imap..example.com"), user) + out},
        {"bad port", server("incomingServer", "imap", QStringLiteral("imap.example.com"), user, "SSL", "65536") + out},
        {"no shared user", imap(QStringLiteral("imap.example.com"), QStringLiteral("a")) + out},
    };
    for (const auto &[name, servers] : none) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ProviderAutoconfig::parse(document(servers), kAddress), std::nullopt);
    }
    const QString servers = imap(QStringLiteral("imap.example.com"), user) + out;
    // Also nullopt: a domain list that lacks the address's domain, version 1.0, and a second
    // emailProvider element.
    EXPECT_EQ(ProviderAutoconfig::parse(document(servers, QStringLiteral("other.org")), kAddress), std::nullopt);
    QString oldVersion = document(servers);
    oldVersion.replace(QStringLiteral("version=\"1.1\""), QStringLiteral("version=\"1.0\""));
    EXPECT_EQ(ProviderAutoconfig::parse(oldVersion, kAddress), std::nullopt);
    QString twoProviders = document(servers);
    twoProviders.replace(QStringLiteral("</clientConfig>"), QStringLiteral("<emailProvider/></clientConfig>"));
    EXPECT_EQ(ProviderAutoconfig::parse(twoProviders, kAddress), std::nullopt);
}

TEST(ProviderAutoconfig, LimitsAndAmbiguityRefuseTheWholeDocument)
{
    // `depth` elements open at once, the root included.
    const auto nested = [](int depth) {
        const int inner = depth - 1;
        return QStringLiteral("<clientConfig version=\"1.1\">%1<n/>%2</clientConfig>")
            .arg(QString(QStringLiteral("<n>")).repeated(inner - 1), QString(QStringLiteral("</n>")).repeated(inner - 1));
    };
    // Gives the element count - 1 numbered attributes plus one namespace declaration, so the
    // declaration counts toward the limit.
    const auto attributes = [](int count) {
        QString text = QStringLiteral("<clientConfig version=\"1.1\"><x");
        for (int i = 1; i < count; ++i)
            text += QStringLiteral(" a%1=\"v\"").arg(i);
        return text + QStringLiteral(" xmlns:p=\"urn:p\"/></clientConfig>");
    };
    QString manyEvents = QStringLiteral("<clientConfig version=\"1.1\">");
    for (int i = 0; i < 2'100; ++i)
        manyEvents += QStringLiteral("<e>t</e>");
    manyEvents += QStringLiteral("</clientConfig>");
    QString twoHosts = kValid;
    twoHosts.replace(QStringLiteral("<hostname>smtp.example.com</hostname>"),
                     QStringLiteral("<hostname>smtp.example.com</hostname><hostname>x.example.com</hostname>"));
    QString manyServers;
    for (int i = 0; i < 17; ++i)
        manyServers += server("outgoingServer", "other", QStringLiteral("s.example.com"), QStringLiteral("u"));

    // Refused: DOCTYPE, and "<!" even inside a comment. Size is capped at 131,072 characters and
    // also in UTF-8 bytes, since 65,537 "é" is fewer characters but 131,074 bytes. Element nesting
    // and attributes are capped at 16 each, with 17 refused, and a cap on parse events stops 2,100
    // small elements. A repeated hostname or a missing port is ambiguous, 17 servers are too many,
    // and bad XML such as an undeclared entity is refused.
    const std::pair<QString, const char *> refused[] = {
        {QStringLiteral("<!DOCTYPE clientConfig><clientConfig version=\"1.1\"/>"), "Unsupported configuration document."},
        {QStringLiteral("<clientConfig version=\"1.1\"><!-- <! \n entity --></clientConfig>"), "Unsupported configuration document."},
        {QString(131'073, QLatin1Char(' ')), "Unsupported configuration document."},
        {QString(65'537, QChar(0xE9)), "Unsupported configuration document."}, // 131,074 UTF-8 bytes
        {nested(16), "(no format error)"},
        {nested(17), "Configuration nesting limit reached."},
        {attributes(16), "(no format error)"},
        {attributes(17), "Configuration nesting limit reached."},
        {manyEvents, "Configuration document is too complex."},
        {twoHosts, "Ambiguous server configuration."},
        {document(imap(QStringLiteral("imap.example.com"), QStringLiteral("u")).remove(QStringLiteral("<port>993</port>"))),
         "Ambiguous server configuration."},
        {document(manyServers), "Too many server choices."},
        {QStringLiteral("<clientConfig version=\"1.1\"><a></b></clientConfig>"), "Configuration document is not valid XML."},
        {QStringLiteral("<clientConfig>&ext;</clientConfig>"), "Configuration document is not valid XML."},
    };
    for (const auto &[text, message] : refused) {
        SCOPED_TRACE(text.left(60).toStdString());
        const QString &document = text; // clang 14 captures no structured binding
        EXPECT_EQ(formatErrorOf([&] { ProviderAutoconfig::parse(document, kAddress); }), QLatin1String(message));
    }
    // A document of exactly 131,072 characters is read.
    QString padded = kValid;
    // "<!--" and "-->" add 7 characters, so the padding brings the document to exactly 131,072.
    padded += QStringLiteral("<!--") + QString(131'072 - padded.size() - 7, QLatin1Char('x')) + QStringLiteral("-->");
    ASSERT_EQ(padded.size(), 131'072);
    EXPECT_EQ(ProviderAutoconfig::parse(padded, kAddress), expectedValid());
}

// The settings point services at the fake for the life of each test. first() and second() are the
// two paths find requests for example.com, in that order.
class AutoconfigOverHttps : public ::testing::Test {
protected:
    HttpsFake fake;
    test::ScopedServiceSettings settings{fake.serviceSettings()};

    static QString first() { return QStringLiteral("/autoconfig/example.com/config.xml"); }
    static QString second() { return QStringLiteral("/well-known/example.com/config.xml"); }

    // Runs one AutoconfigHttp read to completion and returns its result.
    std::optional<QString> read(const QString &path)
    {
        return test::runTask(AutoconfigHttp().read(fake.url(path)));
    }
    std::optional<MailServerSettings> find(const QString &address = kAddress)
    {
        return test::runTask(ProviderAutoconfig().find(address));
    }
};

TEST_F(AutoconfigOverHttps, ReadGivesNothingForAnythingButAnIntactDocument)
{
    const QByteArray exact(131'072, 'x');
    // Each case gives nullopt: a compressed body, more than 131,072 bytes whether sent whole or
    // chunked, a redirect (the loop after checks that /moved was never requested), a non-200
    // status, or a body that is not UTF-8.
    const std::pair<const char *, Reply> cases[] = {
        {"gzip", Reply(200).header("Content-Encoding", "gzip").body("<x/>")},
        {"131,073 bytes", Reply(200).body(QByteArray(131'073, 'x'))},
        {"131,073 bytes in chunks", Reply(200).body(QByteArray(131'073, 'x')).chunkedEncoding().inChunks(40'000, 5ms)},
        {"301", Reply::redirect(301, fake.url(QStringLiteral("/moved")).toString())},
        {"404", Reply(404).body("<x/>")},
        {"not UTF-8", Reply(200).body("<x>\xff</x>")},
    };
    fake.route("GET", QStringLiteral("/moved"), Reply(200).body("<moved/>"));
    for (const auto &[name, reply] : cases) {
        SCOPED_TRACE(name);
        fake.route("GET", QStringLiteral("/doc"), reply);
        EXPECT_EQ(read(QStringLiteral("/doc")), std::nullopt);
    }
    for (const auto &request : fake.requests())
        EXPECT_NE(request.path, "/moved");

    // Exactly 131,072 bytes is read, and "IDENTITY" in upper case counts as no encoding.
    fake.route("GET", QStringLiteral("/doc"), Reply(200).header("Content-Encoding", "IDENTITY").body(exact));
    EXPECT_EQ(read(QStringLiteral("/doc")), QString::fromLatin1(exact));
    const auto last = fake.requests().constLast();
    // The request asks for XML only and refuses compressed replies.
    EXPECT_EQ(last.header("accept"), QByteArray("application/xml, text/xml"));
    EXPECT_EQ(last.header("accept-encoding"), QByteArray("identity"));
}

TEST_F(AutoconfigOverHttps, ReadRefusesAddressesThatAreNotPlainHttps)
{
    // Refused: http, user info, a query or fragment even when empty, and an empty host. Each
    // throws before any request is sent.
    const QString bad[] = {
        fake.url(QStringLiteral("/doc")).toString().replace(QStringLiteral("https:"), QStringLiteral("http:")),
        QStringLiteral("https://user@localhost/doc"), QStringLiteral("https://localhost/doc?x=1"),
        QStringLiteral("https://localhost/doc?"), QStringLiteral("https://localhost/doc#"), QStringLiteral("https:///doc"),
    };
    for (const QString &uri : bad) {
        SCOPED_TRACE(uri.toStdString());
        EXPECT_EQ(formatErrorOf([&] { test::runTask(AutoconfigHttp().read(QUrl(uri))); }), "Invalid configuration URL.");
    }
    EXPECT_EQ(fake.requests().size(), 0);
}

TEST_F(AutoconfigOverHttps, FindMovesToTheSecondDocumentWhenTheFirstGivesNothing)
{
    QString doctype = kValid;
    doctype.insert(doctype.indexOf(QLatin1Char('\n')) + 1, QStringLiteral("<!DOCTYPE clientConfig>"));
    QString twoHosts = kValid;
    // Every "</hostname>" is replaced, so both the IMAP and the SMTP servers get a second host.
    twoHosts.replace(QStringLiteral("</hostname>"), QStringLiteral("</hostname><hostname>x.example.com</hostname>"));
    QString deep = kValid;
    deep.replace(QStringLiteral("</clientConfig>"),
                 QString(QStringLiteral("<d>")).repeated(16) + QString(QStringLiteral("</d>")).repeated(16) + QStringLiteral("</clientConfig>"));
    QString wide = kValid;
    QString attributes;
    for (int i = 0; i < 17; ++i)
        attributes += QStringLiteral(" a%1=\"1\"").arg(i);
    wide.replace(QStringLiteral("<emailProvider id=\"example\""), QStringLiteral("<emailProvider") + attributes);
    // Whatever makes the first document unusable (a bad status, parse limits, ambiguity,
    // compression), find moves on to the second rather than failing. deep adds 16 <d> elements
    // under the root, so 17 are open.
    const std::pair<const char *, Reply> firsts[] = {
        {"404", Reply(404)},
        {"DOCTYPE", Reply(200).body(doctype.toUtf8())},
        {"17 nested elements", Reply(200).body(deep.toUtf8())},
        {"17 attributes", Reply(200).body(wide.toUtf8())},
        {"duplicate host", Reply(200).body(twoHosts.toUtf8())},
        {"gzip", Reply(200).header("Content-Encoding", "gzip").body(kValid.toUtf8())},
    };
    fake.route("GET", second(), Reply(200).body(kValid.toUtf8()));
    for (const auto &[name, reply] : firsts) {
        SCOPED_TRACE(name);
        fake.route("GET", first(), reply);
        const qsizetype before = fake.requests().size();
        EXPECT_EQ(find(), expectedValid());
        const auto requests = fake.requests().mid(before);
        ASSERT_EQ(requests.size(), 2);
        EXPECT_EQ(requests[0].path, first());
        EXPECT_EQ(requests[1].path, second());
    }
    // A good first document ends the search.
    fake.route("GET", first(), Reply(200).body(kValid.toUtf8()));
    const qsizetype before = fake.requests().size();
    EXPECT_EQ(find(), expectedValid());
    // One request only: the second path is not asked for.
    EXPECT_EQ(fake.requests().size(), before + 1);
    // Neither usable: nothing.
    fake.route("GET", first(), Reply(500));
    // A 500, then a redirect that is not followed, gives nullopt.
    fake.route("GET", second(), Reply::redirect(301, fake.url(first()).toString()));
    EXPECT_EQ(find(), std::nullopt);
}

TEST_F(AutoconfigOverHttps, BuiltInProviderAndUnusableAddressesAskNoServer)
{
    // YMail.com is answered from built-in settings, SSL on 993 and 465, and the request count
    // below shows that no server was asked, just as for the address without "@", which fails
    // first.
    const auto yahoo = find(QStringLiteral("Someone@YMail.com"));
    ASSERT_TRUE(yahoo);
    EXPECT_EQ(yahoo->username, "Someone@YMail.com");
    EXPECT_EQ(yahoo->imapPort, 993);
    EXPECT_EQ(yahoo->smtpPort, 465);
    EXPECT_FALSE(yahoo->imapStartTls || yahoo->smtpStartTls);
    EXPECT_EQ(formatErrorOf([&] { find(QStringLiteral("no-at-sign")); }), "Enter your email address first.");
    EXPECT_EQ(fake.requests().size(), 0);
}

TEST(ProviderAutoconfigFetch, DomainIsLowerCasedAndOtherFailuresEndTheSearch)
{
    QList<QUrl> asked;
    // The injected fetcher records each URL and returns nothing, so find tries both locations.
    ProviderAutoconfig lowered([&asked](QUrl uri) -> QCoro::Task<std::optional<QString>> {
        asked << uri;
        co_return std::nullopt;
    });
    EXPECT_EQ(test::runTask(lowered.find(QStringLiteral("a@EXAMPLE.Org"))), std::nullopt);
    ASSERT_EQ(asked.size(), 2);
    // The mixed-case domain appears lower-cased in both URLs.
    EXPECT_TRUE(asked[0].toString().contains(QStringLiteral("example.org")));
    EXPECT_FALSE(asked[1].toString().contains(QStringLiteral("EXAMPLE")));

    int calls = 0;
    ProviderAutoconfig failing([&calls](QUrl) -> QCoro::Task<std::optional<QString>> {
        ++calls;
        throw StateError(QStringLiteral("broken"));
        co_return std::nullopt;
    });
    // An exception from the fetcher, unlike an empty result, ends the search after the first call
    // and reaches the caller.
    EXPECT_THROW(test::runTask(failing.find(kAddress)), StateError);
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace veltrano::autoconfig

/*
 * Turns one autoconfiguration XML document into IMAP and SMTP settings for an address. readTree
 * first refuses oversized documents and any DOCTYPE or ENTITY declaration. It then streams the XML
 * under counted limits into a small tree of Element nodes. readAutoconfigDocument checks the
 * clientConfig root, the single emailProvider and its domain list, and serverChoices collects the
 * usable incoming and outgoing servers. The result pairs the first IMAP choice with the first SMTP
 * choice that has the same login name; limit breaches and malformed XML throw FormatError, while a
 * well-formed document without such a pair gives none.
 */
#include "mail/autoconfig/autoconfig_document.h"

#include "core/errors.h"
#include "core/white_space.h"
#include "mail/autoconfig/provider_autoconfig.h"

#include <QRegularExpression>
#include <QStringList>
#include <QXmlStreamReader>

#include <memory>
#include <vector>

namespace veltrano::autoconfig {

namespace {

// Counts every token the reader returns, white-space text and comments included, so a document of
// many tiny nodes stops early even when it is within the size limit.
constexpr int kMaxEvents = 4'096;
// A StartElement that arrives with 16 elements already open throws, so the deepest element sits at
// depth 16.
constexpr qsizetype kMaxOpenElements = 16;
// Attributes and namespace declarations of one element are counted together: 10 attributes plus 7
// xmlns declarations make 17, which throws.
constexpr qsizetype kMaxAttributes = 16;
// Counted over all children of that name, before they are filtered by type.
constexpr qsizetype kMaxServerChoices = 16;
// Measured in UTF-16 units after placeholder expansion.
constexpr qsizetype kMaxUserName = 1'024;

QString trimmed(const QString &text)
{
    return trimWhiteSpace(text).toString();
}

FormatError tooComplex()
{
    return FormatError(QStringLiteral("Configuration document is too complex."));
}

FormatError nestingLimit()
{
    return FormatError(QStringLiteral("Configuration nesting limit reached."));
}

FormatError ambiguous()
{
    return FormatError(QStringLiteral("Ambiguous server configuration."));
}

// A document tree small enough to hold whole: at most 4,096 events.
struct Element {
    QString name; // local name
    QXmlStreamAttributes attributes;
    QString text; // all character data directly inside, CDATA included
    // Owns the children. readTree keeps raw pointers to the open elements in a separate stack;
    // these stay valid because moving a unique_ptr leaves the pointed-to object in place.
    std::vector<std::unique_ptr<Element>> children;

    // An absent attribute reads as empty, so callers compare the value rather than test for
    // presence.
    QString attribute(QLatin1String attributeName) const { return attributes.value(attributeName).toString(); }

    // Looks at direct children only, in document order; deeper descendants with the same name are
    // not found.
    std::vector<const Element *> childrenNamed(QLatin1String childName) const
    {
        std::vector<const Element *> out;
        for (const auto &child : children) {
            if (child->name == childName)
                out.push_back(child.get());
        }
        return out;
    }
};

// Scans the document as a stream of events under the limits and builds its
// tree. The stream never resolves external entities; document type
// declarations are refused outright, so no entity can be declared either.
std::unique_ptr<Element> readTree(const QString &document)
{
    // Allows the listed white space between "<!" and the keyword and matches case-insensitively
    // anywhere in the text, inside comments or CDATA too. A declaration is therefore refused
    // before the reader sees it.
    static const QRegularExpression declaration(
        QStringLiteral("<![\\x{09}-\\x{0D}\\x{20}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
                       "\\x{205F}\\x{3000}\\x{FEFF}]*(DOCTYPE|ENTITY)"),
        QRegularExpression::CaseInsensitiveOption);
    // Both lengths are checked: 50,000 three-byte characters pass the UTF-16 test but make 150,000
    // UTF-8 bytes and fail the second.
    if (document.size() > ProviderAutoconfig::kMaxDocumentCharacters
        || document.toUtf8().size() > ProviderAutoconfig::kMaxDocumentCharacters || declaration.match(document).hasMatch())
        throw FormatError(QStringLiteral("Unsupported configuration document."));

    QXmlStreamReader reader(document);
    std::unique_ptr<Element> root;
    std::vector<Element *> open;
    int events = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        // Invalid means the reader hit an error; the loop stops and the hasError check below turns
        // that into a FormatError.
        if (token == QXmlStreamReader::Invalid)
            break;
        // Each event is counted before its kind is examined, and a DTD token is refused here as
        // well as by the pattern above.
        if (++events > kMaxEvents || token == QXmlStreamReader::DTD)
            throw tooComplex();
        switch (token) {
        case QXmlStreamReader::StartElement: {
            if (qsizetype(open.size()) >= kMaxOpenElements
                || reader.attributes().size() + reader.namespaceDeclarations().size() > kMaxAttributes)
                throw nestingLimit();
            auto element = std::make_unique<Element>();
            element->name = reader.name().toString();
            element->attributes = reader.attributes();
            // The raw pointer is taken before the move, so the element can go on the open stack
            // after ownership passes to the root or to its parent.
            Element *raw = element.get();
            if (open.empty())
                root = std::move(element);
            else
                open.back()->children.push_back(std::move(element));
            open.push_back(raw);
            break;
        }
        case QXmlStreamReader::EndElement:
            // The reader pairs each end with its start, so the stack holds the matching element
            // here.
            open.pop_back();
            break;
        case QXmlStreamReader::Characters:
            // Text outside any element, such as white space before the root, is dropped.
            if (!open.empty())
                open.back()->text += reader.text();
            break;
        case QXmlStreamReader::EntityReference:
            // Only the five predefined entities exist here; the reader
            // reports anything else as an error, but refuse it regardless.
            throw FormatError(QStringLiteral("Configuration document is not valid XML."));
        default:
            break;
        }
    }
    // !root covers a document that holds no element at all, for example only a comment.
    if (reader.hasError() || !root)
        throw FormatError(QStringLiteral("Configuration document is not valid XML."));
    return root;
}

// The trimmed text of the one child `name` of `element`, which must exist
// once and hold no elements.
QString oneValue(const Element &element, QLatin1String name)
{
    const auto found = element.childrenNamed(name);
    // Missing, repeated or nested values throw rather than being picked from: two <port> children
    // make the whole document an error, not just a skipped server.
    if (found.size() != 1 || !found.front()->children.empty())
        throw ambiguous();
    return trimmed(found.front()->text);
}

struct ServerChoice {
    QString host;
    int port = 0;
    bool startTls = false;
    QString user;
};

bool isUserName(const QString &user)
{
    // Checks the name after expansion. An empty name or one over 1,024 units is refused, and a '%'
    // left over means an unknown placeholder such as %FOO%, which never reaches a login.
    if (user.isEmpty() || user.size() > kMaxUserName)
        return false;
    return std::none_of(user.begin(), user.end(), [](QChar c) {
        return isAsciiControl(c.unicode()) || c == QLatin1Char('%');
    });
}

std::optional<int> portNumber(const QString &text)
{
    // Nine digits at most keep toInt within int. Leading zeros pass, so "0993" gives 993, while
    // "0" and "70000" fall outside 1 to 65535.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const int port = text.toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

QString expanded(QString value, const QString &address, const QString &domain)
{
    value.replace(QLatin1String("%EMAILADDRESS%"), address);
    value.replace(QLatin1String("%EMAILLOCALPART%"), address.left(address.indexOf(QLatin1Char('@'))));
    value.replace(QLatin1String("%EMAILDOMAIN%"), domain);
    return value;
}

// The usable servers of one kind, in document order.
std::vector<ServerChoice> serverChoices(const Element &provider, QLatin1String elementName, QLatin1String kind,
                                        const QString &address, const QString &domain)
{
    const auto servers = provider.childrenNamed(elementName);
    if (qsizetype(servers.size()) > kMaxServerChoices)
        throw FormatError(QStringLiteral("Too many server choices."));
    std::vector<ServerChoice> choices;
    for (const Element *server : servers) {
        // A server of another type is skipped before any child is read, so its malformed children
        // cannot throw.
        if (server->attribute(QLatin1String("type")) != kind)
            continue;
        // Once the type matches, a malformed socketType throws and ends the whole read.
        const QString socketType = oneValue(*server, QLatin1String("socketType"));
        // Any other socket type, plain included, skips the server.
        if (socketType != QLatin1String("SSL") && socketType != QLatin1String("STARTTLS"))
            continue;
        const auto methods = server->childrenNamed(QLatin1String("authentication"));
        // At least one authentication child must be exactly password-cleartext; other methods
        // listed beside it make no difference.
        const bool cleartextPassword = std::any_of(methods.begin(), methods.end(), [](const Element *method) {
            return method->children.empty() && trimmed(method->text) == QLatin1String("password-cleartext");
        });
        if (!cleartextPassword)
            continue;
        const QString host = expanded(oneValue(*server, QLatin1String("hostname")), address, domain).toLower();
        const QString user = expanded(oneValue(*server, QLatin1String("username")), address, domain);
        const auto port = portNumber(oneValue(*server, QLatin1String("port")));
        // An invalid host, user or port skips only this server; only structural errors throw.
        if (!isHostName(host) || !isUserName(user) || !port)
            continue;
        choices.push_back({host, *port, socketType == QLatin1String("STARTTLS"), user});
    }
    return choices;
}

} // namespace

bool isHostName(const QString &host)
{
    static const QRegularExpression label(QStringLiteral("^[a-zA-Z0-9](?:[a-zA-Z0-9-]*[a-zA-Z0-9])?$"));
    if (host.isEmpty() || host.size() > 253)
        return false;
    // "a..b" yields an empty label that the pattern refuses, and so does a trailing dot:
    // "mail.example.org." fails.
    const QStringList labels = host.split(QLatin1Char('.'));
    return std::all_of(labels.begin(), labels.end(),
                       [](const QString &part) { return part.size() <= 63 && label.match(part).hasMatch(); });
}

std::optional<MailServerSettings> readAutoconfigDocument(const QString &document, const QString &address,
                                                         const QString &domain)
{
    const std::unique_ptr<Element> root = readTree(document);
    // A different root name or version is not an error, only no settings.
    if (root->name != QLatin1String("clientConfig") || root->attribute(QLatin1String("version")) != QLatin1String("1.1"))
        return std::nullopt;
    const auto providers = root->childrenNamed(QLatin1String("emailProvider"));
    // Zero or several providers give none.
    if (providers.size() != 1)
        return std::nullopt;
    const Element &provider = *providers.front();
    const auto domains = provider.childrenNamed(QLatin1String("domain"));
    const bool forDomain = std::any_of(domains.begin(), domains.end(), [&domain](const Element *element) {
        // Domain texts are lower-cased before the comparison, so "Example.ORG" matches the
        // lower-case "example.org".
        return element->children.empty() && trimmed(element->text).toLower() == domain;
    });
    if (!forDomain)
        return std::nullopt;

    const auto imap = serverChoices(provider, QLatin1String("incomingServer"), QLatin1String("imap"), address, domain);
    const auto smtp = serverChoices(provider, QLatin1String("outgoingServer"), QLatin1String("smtp"), address, domain);
    // The first IMAP server whose user some SMTP server shares: one login
    // name serves both.
    for (const ServerChoice &incoming : imap) {
        for (const ServerChoice &outgoing : smtp) {
            if (outgoing.user != incoming.user)
                continue;
            MailServerSettings settings;
            settings.imapHost = incoming.host;
            settings.smtpHost = outgoing.host;
            settings.username = incoming.user;
            settings.imapPort = incoming.port;
            settings.smtpPort = outgoing.port;
            settings.imapStartTls = incoming.startTls;
            settings.smtpStartTls = outgoing.startTls;
            return settings;
        }
    }
    return std::nullopt;
}

} // namespace veltrano::autoconfig

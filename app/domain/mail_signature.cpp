/*
 * Adds, detects and links the default signature line. mailSignatureWithDefaultLine appends the
 * line to a plain-text signature, and containsDefaultSignatureLine looks for it line by line.
 * mailBodyWithLinkedDefaultSignature turns a finished plain body into an HTML alternative in which
 * the first exact copy of the line becomes a link to the web site. htmlEscaped and
 * defaultLineAnchor keep the body text and the link from breaking the generated markup.
 */
#include "domain/mail_signature.h"

#include "core/white_space.h"

#include "service_build_settings.h"

#include <QStringList>

namespace veltrano {
namespace {

QString defaultLine() { return QString::fromUtf16(kDefaultSignatureLine); }

// Text and attribute values alike: after this no character of the value can
// end an element, an attribute or a comment.
QString htmlEscaped(QStringView text, bool escapeSlash = true)
{
    QString out;
    // The input length is only a lower bound, since each escape lengthens the text.
    out.reserve(text.size());
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'&': out += u"&amp;"; break;
        case u'<': out += u"&lt;"; break;
        case u'>': out += u"&gt;"; break;
        case u'"': out += u"&quot;"; break;
        case u'\'': out += u"&#39;"; break;
        // Only defaultLineAnchor turns this off, for the href value; everywhere else "a/b" becomes
        // "a&#47;b".
        case u'/':
            if (escapeSlash) {
                out += u"&#47;";
                break;
            }
            out += c;
            break;
        default: out += c;
        }
    }
    return out;
}

QString defaultLineAnchor(const QString &webSite)
{
    // The address is a build setting; its slashes stay as they are so that
    // receivers that read the raw attribute still see an https link.
    return QStringLiteral("<a href=\"%1\">%2</a>").arg(htmlEscaped(webSite, false), htmlEscaped(defaultLine()));
}

} // namespace

QString mailSignatureOptOutKey(const QString &accountId)
{
    // The account id is appended unchanged, so each account has its own key ending in ":" and its
    // id.
    return QStringLiteral("mail-signature-default-opt-out-v1:") + accountId;
}

QString mailSignatureWithDefaultLine(const QString &text)
{
    // Checking first keeps the line from being added twice, even when it sits mid-text or is
    // padded with spaces.
    if (containsDefaultSignatureLine(text))
        return text;
    if (text.isEmpty())
        return defaultLine();
    return text + QStringLiteral("\n\n") + defaultLine();
}

bool containsDefaultSignatureLine(const QString &text)
{
    QString unified = text;
    // CRLF becomes LF so that splitting on '\n' yields each line once.
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QString line = defaultLine();
    for (QStringView candidate : QStringView(unified).split(u'\n')) {
        // A line that holds the default line padded with white space counts; a line with other
        // words beside it does not.
        if (trimWhiteSpace(candidate) == line)
            return true;
    }
    return false;
}

std::optional<QString> mailBodyWithLinkedDefaultSignature(const QString &body, const QString &signature)
{
    return mailBodyWithLinkedDefaultSignature(body, signature, QString::fromUtf8(build::kProductWebSiteUrl));
}

std::optional<QString> mailBodyWithLinkedDefaultSignature(const QString &body, const QString &signature,
                                                          const QString &webSite)
{
    // An empty web site or a signature without the line returns nothing before the body is
    // scanned.
    if (webSite.isEmpty() || !containsDefaultSignatureLine(signature))
        return std::nullopt;
    const QString line = defaultLine();
    QStringList html;
    bool linked = false;
    // Body lines are compared exactly and untrimmed, unlike in containsDefaultSignatureLine, so a
    // trailing "\r" or padding keeps a line from matching.
    for (QStringView bodyLine : QStringView(body).split(u'\n')) {
        // Only the first matching line is linked; later copies are escaped like any other text.
        if (!linked && bodyLine == line) {
            html << defaultLineAnchor(webSite);
            linked = true;
        } else {
            html << htmlEscaped(bodyLine);
        }
    }
    if (!linked)
        return std::nullopt;
    return QStringLiteral("<div>") + html.join(QStringLiteral("<br>")) + QStringLiteral("</div>");
}

} // namespace veltrano

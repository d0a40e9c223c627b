#include "mail/content/web_link.h"

#include "core/unicode_whitespace.h"
#include "mail/content/url_gate.h"

#include <QRegularExpression>

namespace veltrano::content {
namespace {

constexpr qsizetype kMaxLinks = 100;
constexpr qsizetype kMaxCandidateLength = 4096;

// The first and last characters of the white-space class text are dropped, so its inner part joins
// this negated character set.
const QRegularExpression &candidatePattern()
{
    // The scheme, then characters that are neither ECMAScript white space
    // nor <, >, " or '.
    static const QRegularExpression pattern(
        QStringLiteral("https?://[^%1<>\"']+")
            .arg(QStringView(kEcmaWhitespaceClass).sliced(1, QStringView(kEcmaWhitespaceClass).size() - 2)),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Trailing punctuation and unbalanced closing brackets belong to the
// sentence, not to the address: "(see https://a.example/x)." ends at "x".
qsizetype trimmedLength(QStringView candidate)
{
    int round = 0, square = 0, curly = 0;
    for (QChar c : candidate) {
        switch (c.unicode()) {
        case u'(': ++round; break;
        case u')': --round; break;
        case u'[': ++square; break;
        case u']': --square; break;
        case u'{': ++curly; break;
        case u'}': --curly; break;
        default: break;
        }
    }
    qsizetype length = candidate.size();
    while (length > 0) {
        const QChar last = candidate[length - 1];
        int *balance = last == u')' ? &round : last == u']' ? &square : last == u'}' ? &curly : nullptr;
        if (balance && *balance < 0) {
            ++*balance;
        } else if (!QStringView(u". ,;!").contains(last)) {
            break;
        }
        --length;
    }
    return length;
}

} // namespace

QList<WebLink> webLinks(QStringView text, bool atTextStart, bool atTextEnd)
{
    QList<WebLink> links;
    QRegularExpressionMatchIterator matches = candidatePattern().globalMatch(text);
    // The cap counts accepted links only; refused matches do not use it up.
    while (links.size() < kMaxLinks && matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const qsizetype start = match.capturedStart();
        const qsizetype end = match.capturedEnd();
        if ((!atTextStart && start == 0) || (!atTextEnd && end == text.size()))
            continue;
        // Over-long matches are skipped before any trimming or gate work.
        if (end - start > kMaxCandidateLength)
            continue;
        const QStringView candidate = text.sliced(start, end - start);
        const qsizetype length = trimmedLength(candidate);
        std::optional<QUrl> uri = safeWebUrl(candidate.first(length));
        if (!uri)
            continue;
        // The end offset is after trimming, so the link excludes the dropped punctuation.
        links.push_back(WebLink{start, start + length, std::move(*uri)});
    }
    return links;
}

} // namespace veltrano::content

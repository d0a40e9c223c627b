/*
 * Stateless helpers that each depend only on their arguments, so the composer can call them in any
 * order before or while it opens. A long original can be passed through withShortenedQuote first;
 * the MailItem it returns then feeds initialSubject and initialBody like any other original.
 * composerAsDialog and composerTitle pick the frame and heading apart from the texts.
 */
#include "ui/composer/composer_texts.h"

#include "core/white_space.h"
#include "mail/content/message_text_section.h"

#include <QStringList>

#include <cmath>

namespace veltrano::composer {

QString initialSubject(const MailItem *original, bool forward)
{
    if (!original || original->subject().isEmpty())
        return {};
    const QString prefix = forward ? QStringLiteral("Fwd") : QStringLiteral("Re");
    const QString &subject = original->subject();
    QStringView rest(subject);
    // The leading white space is skipped only for the prefix test, so "  re: Hi" in a reply comes
    // back unchanged, spaces included.
    while (!rest.isEmpty() && isTrimmedWhiteSpace(rest.front().unicode()))
        rest = rest.sliced(1);
    if (rest.startsWith(QString(prefix + u':'), Qt::CaseInsensitive))
        return subject;
    // A forward of "Hi" becomes "Fwd: Hi"; a reply to "Fwd: Hi" becomes "Re: Fwd: Hi".
    return prefix + QStringLiteral(": ") + subject;
}

QString composerDate(const QDateTime &date)
{
    // QDateTime keeps milliseconds only, so the microsecond digits that a
    // finer clock would add never arise here.
    return date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString initialBody(const MailItem *original, bool forward, const QString &signature)
{
    // The signature goes above any reply or forward text, so the user writes between the blank
    // lines and the signature.
    QString body = signature.isEmpty() ? QString() : QStringLiteral("\n\n") + signature;
    if (!original)
        return body;
    const MailItem &m = *original;
    if (forward) {
        body += QStringLiteral("\n\n---------- Forwarded message ----------\nFrom: ") + m.from() + QStringLiteral(" <") +
                m.email() + QStringLiteral(">\nDate: ") + composerDate(m.date()) + QStringLiteral("\nSubject: ") +
                m.subject() + u'\n';
        // Empty address lists leave out their whole header line instead of writing an empty "To:"
        // or "Cc:".
        if (!m.toAddresses().isEmpty())
            body += QStringLiteral("To: ") + m.toAddresses().join(QStringLiteral(", ")) + u'\n';
        if (!m.ccAddresses().isEmpty())
            body += QStringLiteral("Cc: ") + m.ccAddresses().join(QStringLiteral(", ")) + u'\n';
        return body + u'\n' + m.body();
    }
    // Every line gets the marker, empty ones too, so a body "a\n" quotes as "> a\n> ".
    QStringList quoted = m.body().split(u'\n');
    for (QString &line : quoted)
        line.prepend(QStringLiteral("> "));
    return body + QStringLiteral("\n\nOn ") + composerDate(m.date()) + QStringLiteral(", ") + m.from() +
           QStringLiteral(" wrote:\n") + quoted.join(u'\n');
}

bool needsShortenedQuote(const MailItem &original) { return original.body().size() > kLongOriginalLength; }

MailItem withShortenedQuote(const MailItem &original)
{
    // Only the body is set in the changes, so copyWith keeps every other field of the original.
    MailItem::Changes changes;
    changes.body = content::messageTextSection(original.body(), 0) +
                   QStringLiteral("\n\n[Quoted text shortened to the first section of the original message.]");
    return original.copyWith(changes);
}

bool composerAsDialog(std::optional<qreal> windowWidth)
{
    // The NaN test is explicit because any comparison with NaN is false, which would otherwise
    // give a page. A width of 699.5 gives a page, 700 a dialog.
    return !windowWidth || std::isnan(*windowWidth) || *windowWidth >= kComposerDialogMinWidth;
}

QString composerTitle(bool hasOriginal, bool forward, bool replyAll)
{
    // Forward is tested first, so it wins even without an original or with replyAll set.
    if (forward)
        return QStringLiteral("Forward");
    if (!hasOriginal)
        return QStringLiteral("New message");
    return replyAll ? QStringLiteral("Reply all") : QStringLiteral("Reply");
}

} // namespace veltrano::composer

#pragma once
// The texts a composer starts with and the choices made before it opens:
// the subject and body of a new message, reply or forward, the shortened
// quote of a very long original and whether the composer is a dialog or a
// full-window page.

#include "domain/mail_item.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace veltrano::composer {

enum class ComposerKind { newMessage, reply, replyAll, forward };

// Originals longer than this many UTF-16 units are offered as a shortened
// quote before the composer opens.
inline constexpr qsizetype kLongOriginalLength = 60'000;

// Windows at least this many logical pixels wide get the composer as a
// dialog; narrower ones (and an unknown width) a full-window page.
inline constexpr qreal kComposerDialogMinWidth = 700;
inline constexpr qreal kComposerDialogWidth = 720;
inline constexpr qreal kComposerDialogHeightShare = 0.88;

// "" without an original or its subject; otherwise the subject unchanged
// when, after leading white space, it starts with the prefix ("Re" or
// "Fwd") and ":" in any case, else prefix + ": " + subject. Only the exact
// prefix counts, so a forward of "Fw: x" becomes "Fwd: Fw: x".
QString initialSubject(const MailItem *original, bool forward);

// The original's date in local time: YYYY-MM-DD HH:MM:SS.mmm.
QString composerDate(const QDateTime &date);

// "\n\n" + signature, or "" for an empty signature, then for a reply the
// attribution line and the original quoted with "> ", for a forward the
// forward header and the original body unchanged.
QString initialBody(const MailItem *original, bool forward, const QString &signature);

// True when the original body is long enough to ask about a shortened quote.
bool needsShortenedQuote(const MailItem &original);

// The original with its body replaced by its first section and a marked
// note; the formatted body goes with the old text.
MailItem withShortenedQuote(const MailItem &original);

// Dialog from 700 logical pixels and when the width is unknown (not a
// number); a page below.
bool composerAsDialog(std::optional<qreal> windowWidth);

// "Forward", "Reply all", "Reply" or "New message" (also for a reopened
// draft).
QString composerTitle(bool hasOriginal, bool forward, bool replyAll);

} // namespace veltrano::composer

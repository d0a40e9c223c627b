#pragma once
// How a periodic refresh joins the newest page of a folder with what the
// list had already loaded: the loaded messages older than the page stay
// (with fresh flags), the page replaces the rest, newest first, at most 500.

#include "domain/mail_item.h"

#include <QList>
#include <QString>

namespace veltrano::refreshed_list {

inline constexpr int kLimit = 500;

// The loaded messages of `folder` older than `page`. IMAP: the same
// UIDVALIDITY as the page's first message and a uid below the page's
// lowest. Graph messages carry no uid: those not in the page and dated
// before its oldest message. Nothing for an empty page.
QList<MailItem> olderThanPage(const QList<MailItem> &loaded, const QList<MailItem> &page, const QString &folder);

// Newest first: by date when either message has a Graph id, else by uid.
bool newerFirst(const MailItem &a, const MailItem &b);

// `page` followed by `older`, sorted newest first, cut to kLimit.
QList<MailItem> joined(const QList<MailItem> &page, const QList<MailItem> &older);

} // namespace veltrano::refreshed_list

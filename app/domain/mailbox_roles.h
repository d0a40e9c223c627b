#pragma once
// Folder roles, how a role is inferred from a folder's name, the familiar
// order of folders and the folder lists the workspace shows. Pure functions.
//
// Roles: "inbox", "drafts", "sent", "trash", "junk", "archive", "all" (all
// mail), "flagged", "" for an ordinary folder; the Graph reader also gives
// the outbox and conversation-history folders "system".

#include "domain/mail_folder.h"

#include <QList>
#include <QString>

namespace veltrano {

// The IMAP folder that holds the encrypted settings records; never shown as
// a mail folder. Compared case-sensitively.
inline constexpr char16_t kVeltranoInternalFolderPath[] = u"Veltrano Test";

// The IMAP folder that archives draft deletion records; never part of a
// folder list. Compared case-sensitively, as the full path.
inline constexpr char16_t kDraftHistoryFolderPath[] = u"Veltrano Draft History";

// A non-empty `declaredRole` (from special-use attributes) wins; otherwise
// the role whose familiar name the folder's name (or, when the name is
// blank, its path) spells, or "".
QString inferMailboxRole(const QString &name, const QString &path, const QString &declaredRole = QString());

// Inbox, Drafts, Sent, Flagged, Archive, All, ordinary folders (and any other
// role), Junk, Trash; then by lower-cased name, then by path.
QList<MailFolder> familiarFolderOrder(QList<MailFolder> folders);

bool isVeltranoInternalFolder(const MailFolder &folder);

// Every folder but the internal one, in the familiar order.
QList<MailFolder> visibleMailboxFolders(const QList<MailFolder> &folders);

// The sidebar's folders: visible, selectable and not Drafts, in the familiar
// order.
QList<MailFolder> mailboxNavigationFolders(const QList<MailFolder> &folders);

} // namespace veltrano

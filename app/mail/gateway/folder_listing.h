#pragma once
// An IMAP LIST answer as the account's folder list.
//
// Roles: a mailbox's declared role is the first of its special-use
// attributes (RFC 6154) in the order \Inbox, \Sent, \Drafts, \Trash,
// \Archive, \Junk, \All, \Flagged, read case-insensitively, with the
// non-standard \AllMail (as \All), \Spam (as \Junk), \Important and \Starred
// (as \Flagged) counted too. A mailbox whose last path component is "inbox"
// in any letter case carries \Inbox even when the server did not say so,
// also below another folder. A mailbox without a declared role gets the
// role its name suggests (inferMailboxRole), unless another mailbox of the
// answer declares that role: a name never takes a role that a server's
// attribute gives to another folder.
//
// The draft history folder is left out; the settings-record folder stays in
// the list (screens hide it). Order is the server's.

#include "domain/mail_folder.h"
#include "mail/imap/imap_response.h"

#include <QList>
#include <QString>

#include <optional>

namespace veltrano::gateway {

// The declared role, "" for none.
QString declaredMailboxRole(const imap::ListResponse &entry);

// The mailbox whose STATUS UNSEEN is the inbox unread count: the inbox
// itself (the path INBOX, RFC 9051 §5.1) when listed, else the first
// mailbox that carries \Inbox; none without either. Servers list INBOX
// anywhere (Dovecot lists it last), and a folder named "Inbox" below
// another, perhaps a container that cannot be opened, must not lend the
// inbox its count.
std::optional<QString> unreadCountMailbox(const QList<imap::ListResponse> &entries);

// The folders of the answer. Every mailbox that carries \Inbox gets
// `inboxUnread` as its unread count; all others an unknown count.
QList<MailFolder> mailFolders(const QList<imap::ListResponse> &entries, std::optional<qint64> inboxUnread);

} // namespace veltrano::gateway

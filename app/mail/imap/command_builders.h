#pragma once
// The commands this client sends (RFC 9051 §6, RFC 4315 UIDPLUS, RFC 6851
// MOVE, RFC 2177 IDLE, RFC 3501 for LOGIN and STARTTLS). Each builder checks
// its arguments before anything can reach the wire.

#include "mail/imap/fetch_request.h"
#include "mail/imap/imap_command.h"
#include "mail/imap/search_criteria.h"
#include "mail/imap/sequence_set.h"

#include <QStringList>

namespace veltrano::imap {

struct StoreRequest {
    enum class Mode { Add, Remove, Replace };
    Mode mode = Mode::Add;
    QStringList flags; // "\Seen", "$Forwarded"
    bool silent = false;
};

namespace commands {

ImapCommand capability();
ImapCommand noop();
ImapCommand startTls();
// Refuses a user name or password holding CR, LF or NUL with an
// ArgumentError before anything is sent: a line break would end the command
// and let the rest of the text run as a command of its own. Logged as
// "LOGIN (redacted)".
ImapCommand login(const QString &user, const QString &password);
ImapCommand select(const QString &mailbox);
ImapCommand examine(const QString &mailbox);
ImapCommand list(const QString &reference, const QString &pattern);
// `items`: status-att names such as "MESSAGES", "UNSEEN".
ImapCommand status(const QString &mailbox, const QList<QByteArray> &items);
ImapCommand create(const QString &mailbox);
ImapCommand rename(const QString &from, const QString &to);
ImapCommand deleteMailbox(const QString &mailbox);
ImapCommand fetch(const SequenceSet &set, const FetchRequest &request, bool byUid);
ImapCommand search(const SearchCriteria &criteria, bool byUid);
ImapCommand store(const SequenceSet &set, const StoreRequest &request, bool byUid);
ImapCommand expunge();
ImapCommand uidExpunge(const SequenceSet &uids);
ImapCommand copy(const SequenceSet &set, const QString &mailbox, bool byUid);
ImapCommand move(const SequenceSet &set, const QString &mailbox, bool byUid);
// The message goes as a literal; it may not hold NUL (CHAR8).
ImapCommand append(const QString &mailbox, const QStringList &flags, const QByteArray &message);
ImapCommand idle();

// flag-list = "(" [flag *(SP flag)] ")"; throws ArgumentError for a flag
// that is not "\" atom or atom.
QByteArray flagList(const QStringList &flags);

} // namespace commands
} // namespace veltrano::imap

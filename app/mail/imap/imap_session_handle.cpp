// ImapSession itself: a handle on the shared core. Every command runs in a
// task that holds a share of the core (async::keepAlive), so destroying the
// session mid-command leaves that task a closed connection to fail on,
// never freed memory.
#include "mail/imap/imap_session_core.h"

#include "core/async/keep_alive.h"

namespace veltrano::imap {

using async::keepAlive;

// The handle owns one share of the core; each command task takes another through keepAlive, so the
// core lives until the handle and every running task have let go.
ImapSession::ImapSession(SessionOptions options) : _core(std::make_shared<Core>(std::move(options))) {}

ImapSession::~ImapSession()
{
    // The connection closes here even while tasks still hold the core, so a pending command ends
    // on a closed connection instead of waiting on the network after its session is gone.
    _core->close();
}

// Queries are synchronous and read the core directly; references they return point into the core
// and stay valid while this handle holds it.
ImapSession::State ImapSession::state() const { return _core->state(); }
bool ImapSession::isConnected() const { return _core->isConnected(); }
bool ImapSession::isSignedIn() const { return _core->isSignedIn(); }
bool ImapSession::isEncrypted() const { return _core->isEncrypted(); }
const QString &ImapSession::host() const { return _core->host(); }
const QStringList &ImapSession::capabilities() const { return _core->capabilities(); }
bool ImapSession::hasCapability(QStringView name) const { return _core->hasCapability(name); }

bool ImapSession::capabilitiesFromSignIn() const { return _core->capabilitiesFromSignIn(); }
quint32 ImapSession::exists() const { return _core->exists(); }
ProtocolTrace &ImapSession::trace() { return _core->trace(); }
// Closes the connection but keeps the core, so the same handle can connect again.
void ImapSession::disconnect() { _core->close(); }

QCoro::Task<void> ImapSession::connect(QString host, quint16 port, bool implicitTls)
{
    // The host is moved into the core's coroutine, which keeps its own copy for the lifetime of
    // the task.
    return keepAlive(_core, _core->connect(std::move(host), port, implicitTls));
}

QCoro::Task<void> ImapSession::startTls() { return keepAlive(_core, _core->startTls()); }

QCoro::Task<void> ImapSession::capability(CommandOptions options)
{
    return keepAlive(_core, _core->capability(options));
}

QCoro::Task<void> ImapSession::noop(CommandOptions options) { return keepAlive(_core, _core->noop(options)); }

QCoro::Task<void> ImapSession::login(QString user, QString password, CommandOptions options)
{
    return keepAlive(_core, _core->login(std::move(user), std::move(password), options));
}

QCoro::Task<StatusResponse> ImapSession::authenticate(ContinuationCommand command)
{
    return keepAlive(_core, _core->authenticate(std::move(command)));
}

ContinuationCommand ImapSession::saslCommand(const QByteArray &mechanism, const QByteArray &response,
                                             const QByteArray &last, const QString &logText,
                                             CommandOptions options) const
{
    // Only builds a command from its arguments and awaits nothing, so it needs no share of the
    // core.
    return _core->saslCommand(mechanism, response, last, logText, options);
}

QCoro::Task<void> ImapSession::authenticateXOAuth2(QString user, QString token, CommandOptions options)
{
    return keepAlive(_core, _core->authenticateXOAuth2(std::move(user), std::move(token), options));
}

QCoro::Task<SelectedMailbox> ImapSession::select(QString mailbox, CommandOptions options)
{
    // Sends SELECT; the mailbox is read-only only if the server's tagged OK says READ-ONLY.
    return keepAlive(_core, _core->select(std::move(mailbox), options));
}

QCoro::Task<SelectedMailbox> ImapSession::examine(QString mailbox, CommandOptions options)
{
    // Sends EXAMINE through the same core method with readOnly set, so the result is read-only
    // whatever the server's answer code.
    return keepAlive(_core, _core->select(std::move(mailbox), options, true));
}

QCoro::Task<QList<ListResponse>> ImapSession::list(QString reference, QString pattern, CommandOptions options)
{
    return keepAlive(_core, _core->list(std::move(reference), std::move(pattern), options));
}

QCoro::Task<QMap<QString, quint64>> ImapSession::status(QString mailbox, QList<QByteArray> items,
                                                       CommandOptions options)
{
    return keepAlive(_core, _core->status(std::move(mailbox), std::move(items), options));
}

QCoro::Task<void> ImapSession::create(QString mailbox, CommandOptions options)
{
    // The core follows CREATE with a LIST of the new name and throws StateError if the folder is
    // not listed.
    return keepAlive(_core, _core->create(std::move(mailbox), options));
}

QCoro::Task<void> ImapSession::rename(QString from, QString to, CommandOptions options)
{
    return keepAlive(_core, _core->rename(std::move(from), std::move(to), options));
}

QCoro::Task<void> ImapSession::deleteMailbox(QString mailbox, CommandOptions options)
{
    return keepAlive(_core, _core->deleteMailbox(std::move(mailbox), options));
}

QCoro::Task<QList<FetchRecord>> ImapSession::fetch(SequenceSet set, FetchRequest request, bool byUid,
                                                  CommandOptions options)
{
    // The core drops records for messages outside the set and records lacking what the request
    // asked for.
    return keepAlive(_core, _core->fetch(std::move(set), std::move(request), byUid, options));
}

QCoro::Task<SearchResult> ImapSession::search(SearchCriteria criteria, bool byUid, CommandOptions options)
{
    return keepAlive(_core, _core->search(std::move(criteria), byUid, options));
}

QCoro::Task<QList<FetchRecord>> ImapSession::store(SequenceSet set, StoreRequest request, bool byUid,
                                                  CommandOptions options)
{
    // A silent store reserves no records up front; any FETCH the server still sends for the set is
    // kept.
    return keepAlive(_core, _core->store(std::move(set), std::move(request), byUid, options));
}

QCoro::Task<QList<quint32>> ImapSession::expunge(CommandOptions options)
{
    // EXPUNGE and UID EXPUNGE share one core path that collects the sequence numbers the server
    // reports as expunged.
    return keepAlive(_core, _core->expunge(options));
}

QCoro::Task<QList<quint32>> ImapSession::uidExpunge(SequenceSet uids, CommandOptions options)
{
    return keepAlive(_core, _core->uidExpunge(std::move(uids), options));
}

QCoro::Task<std::optional<CopyUid>> ImapSession::copy(SequenceSet set, QString mailbox, bool byUid,
                                                     CommandOptions options)
{
    return keepAlive(_core, _core->copy(std::move(set), std::move(mailbox), byUid, options));
}

QCoro::Task<std::optional<CopyUid>> ImapSession::move(SequenceSet set, QString mailbox, bool byUid,
                                                     CommandOptions options)
{
    // The COPYUID of the first untagged status that carries one wins; otherwise the tagged OK's
    // code is used.
    return keepAlive(_core, _core->move(std::move(set), std::move(mailbox), byUid, options));
}

QCoro::Task<std::optional<AppendUid>> ImapSession::append(QString mailbox, QByteArray message, QStringList flags,
                                                         CommandOptions options)
{
    // The message is built into the command before the state check, so a refused APPEND fails only
    // after the message is encoded.
    return keepAlive(_core, _core->append(std::move(mailbox), std::move(message), std::move(flags), options));
}

QCoro::Task<void> ImapSession::startIdle(CommandOptions options) { return keepAlive(_core, _core->startIdle(options)); }

QCoro::Task<IdleEvent> ImapSession::nextIdleEvent(std::chrono::milliseconds timeout)
{
    // Only one such wait may run at a time; a second throws StateError while the first is pending.
    return keepAlive(_core, _core->nextIdleEvent(timeout));
}

// May be called while a nextIdleEvent() wait is pending: it rings that wait's alarm, and whichever
// reads next takes the server's tagged answer, with done() rethrowing a failure the wait read.
QCoro::Task<void> ImapSession::done(CommandOptions options) { return keepAlive(_core, _core->done(options)); }

} // namespace veltrano::imap

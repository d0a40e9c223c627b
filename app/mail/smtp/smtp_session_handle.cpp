// SmtpSession itself: a handle on the shared core. Every call runs in a
// task that holds a share of the core (async::keepAlive), so destroying the
// session mid-call leaves that task a closed connection to fail on, never
// freed memory.
#include "mail/smtp/smtp_session_core.h"

#include "core/async/keep_alive.h"

namespace veltrano::smtp {

using async::keepAlive;

SmtpSession::SmtpSession(SmtpSessionOptions options) : _core(std::make_shared<Core>(std::move(options))) {}

SmtpSession::~SmtpSession()
{
    _core->close();
}

SmtpSession::State SmtpSession::state() const { return _core->state(); }
bool SmtpSession::isConnected() const { return _core->isConnected(); }
bool SmtpSession::isEncrypted() const { return _core->isEncrypted(); }
const QString &SmtpSession::host() const { return _core->host(); }
const QStringList &SmtpSession::extensions() const { return _core->extensions(); }
bool SmtpSession::hasExtension(QStringView keyword) const { return _core->hasExtension(keyword); }
QStringList SmtpSession::authMechanisms() const { return _core->authMechanisms(); }
ProtocolTrace &SmtpSession::trace() { return _core->trace(); }
void SmtpSession::close() { _core->close(); }

QCoro::Task<void> SmtpSession::connect(QString host, quint16 port, bool implicitTls)
{
    return keepAlive(_core, _core->connect(std::move(host), port, implicitTls));
}

QCoro::Task<void> SmtpSession::ehlo() { return keepAlive(_core, _core->ehlo()); }

QCoro::Task<void> SmtpSession::startTls() { return keepAlive(_core, _core->startTls()); }

QCoro::Task<void> SmtpSession::authenticate(SmtpCommand &command)
{
    return keepAlive(_core, _core->authenticate(command));
}

QCoro::Task<void> SmtpSession::sendMail(QString from, QStringList recipients, QByteArray message)
{
    return keepAlive(_core, _core->sendMail(std::move(from), std::move(recipients), std::move(message)));
}

} // namespace veltrano::smtp

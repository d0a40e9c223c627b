/*
 * Takes the operation gate for one run. enter() first reuses a lease this flow already holds.
 * Otherwise acquire() sets the in-process busy flag or opens an exclusive transaction on the lock
 * file, and retries every retryInterval while a wait condition holds. The resulting Hold carries
 * the child context and one holder of the lease; its destructor closes that holder.
 */
#include "data/gate/sync_operation_gate.h"

#include "core/errors.h"
#include "core/sqlite.h"

#include <QFileInfo>

namespace veltrano {

SyncOperationGate::SyncOperationGate(std::optional<QString> lockPath, Clock &clock)
    : _lockPath(std::move(lockPath)), _busy(std::make_shared<std::atomic<bool>>(false)), _clock(&clock)
{
}

SyncOperationGate SyncOperationGate::forDatabase(const QString &databasePath, Clock &clock)
{
    // ":memory:" names no file, so there is no lock file to share and it gets an in-process gate.
    if (databasePath == QLatin1String(":memory:"))
        return SyncOperationGate(std::nullopt, clock);
    const QString resolved = QFileInfo(databasePath).canonicalFilePath();
    // canonicalFilePath() is empty for a missing file, so aliases share one lock only once the
    // file exists.
    if (resolved.isEmpty())
        throw ArgumentError(QStringLiteral("The database to coordinate operations on does not exist."));
    return SyncOperationGate(resolved + QStringLiteral(".operation-lock"), clock);
}

SyncOperationGate SyncOperationGate::inProcess(Clock &clock) { return SyncOperationGate(std::nullopt, clock); }

FlowContext::Key SyncOperationGate::leaseKey() const
{
    // The busy flag lives as long as any lease or copy of this gate, so its
    // address cannot be reused while a context maps it.
    if (_lockPath)
        return *_lockPath;
    return static_cast<const void *>(_busy.get());
}

std::shared_ptr<OperationLease> SyncOperationGate::acquire() const
{
    if (!_lockPath) {
        // exchange returns the previous value; true means another flow already holds the flag.
        if (_busy->exchange(true))
            throw SyncOperationBusy();
        return std::make_shared<OperationLease>(_busy);
    }
    // A failure below leaves this scope and so closes the connection.
    Database connection(*_lockPath);
    try {
        // Without a zero timeout, BEGIN EXCLUSIVE would wait on a holder instead of reporting busy
        // at once.
        connection.exec(QStringLiteral("PRAGMA busy_timeout=0"));
        connection.exec(QStringLiteral("BEGIN EXCLUSIVE"));
        connection.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS coordination (id INTEGER PRIMARY KEY)"));
    } catch (const SqliteError &error) {
        if (error.isBusy())
            throw SyncOperationBusy();
        throw;
    }
    return std::make_shared<OperationLease>(std::move(connection));
}

QCoro::Task<SyncOperationGate::Hold> SyncOperationGate::enter(FlowContext flow, WaitCondition waitWhile) const
{
    const FlowContext::Key key = leaseKey();
    // Already held by this flow: share the lease, take no lock.
    if (auto held = flow.lease(key); held && held->retain())
        co_return Hold(std::move(flow), std::move(held));
    for (;;) {
        // The condition is checked before every attempt, the first included.
        if (waitWhile && !waitWhile())
            throw SyncOperationInterrupted();
        std::shared_ptr<OperationLease> lease;
        try {
            lease = acquire();
        } catch (const SyncOperationBusy &) {
            // With a wait condition, busy is swallowed and the lease stays null, so the loop
            // sleeps and retries.
            if (!waitWhile)
                throw;
        }
        if (lease) {
            FlowContext child = flow.with(key, lease);
            co_return Hold(std::move(child), std::move(lease));
        }
        co_await _clock->sleep(retryInterval);
    }
}

SyncOperationGate::Hold::Hold(FlowContext context, std::shared_ptr<OperationLease> lease) noexcept
    : _context(std::move(context)), _lease(std::move(lease))
{
}

SyncOperationGate::Hold::Hold(Hold &&other) noexcept
    : _context(std::move(other._context)), _lease(std::move(other._lease))
{
}

SyncOperationGate::Hold::~Hold()
{
    // A moved-from Hold has no lease, so only the remaining owner closes its holder.
    if (_lease)
        _lease->close();
}

} // namespace veltrano

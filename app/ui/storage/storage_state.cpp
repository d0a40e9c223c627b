/*
 * Holds the storage figures and runs the clear flow. readUsage fills the draft and cache usages
 * and emits changed, and the text getters format them. clear asks for confirmation, runs the cache
 * wipe under the store's operation gate, then reads the usage again and posts a status message.
 */
#include "ui/storage/storage_state.h"

#include "data/gate/sync_operation_gate.h"

#include <QPointer>

namespace veltrano::storage {

StorageState::StorageState(StorageInputs inputs, QObject *parent) : QObject(parent), _in(std::move(inputs))
{
    readUsage();
}

QString StorageState::sizeText(qint64 bytes)
{
    // Example: 1,572,864 bytes / 1,048,576 = 1.5, printed with two decimals as "1.50 MB".
    return QString::number(double(bytes) / 1'048'576.0, 'f', 2) + QStringLiteral(" MB");
}

QString StorageState::cacheText() const
{
    if (!_cacheUsage)
        return QStringLiteral("Offline storage unavailable");
    return sizeText(_cacheUsage->bytes) + QStringLiteral(" of encrypted saved mail data");
}

QString StorageState::draftText() const
{
    if (!_draftUsage)
        return QStringLiteral("Usage unavailable");
    // Example: 3 files of 2,097,152 bytes give "3 of 1,000 files • 2.00 MB of 100 MB".
    return QString::number(_draftUsage->files) + QStringLiteral(" of 1,000 files \u2022 ") + sizeText(_draftUsage->bytes)
        + QStringLiteral(" of 100 MB");
}

void StorageState::readUsage()
{
    bool failed = false;
    // Each source is read on its own; a throwing read keeps that usage's previous value and only
    // marks the failure.
    try {
        _draftUsage = _in.drafts.attachmentUsage();
    } catch (...) {
        failed = true;
    }
    if (_in.cache) {
        try {
            _cacheUsage = _in.cache->usage();
        } catch (...) {
            failed = true;
        }
    } else {
        _cacheUsage.reset();
    }
    if (failed)
        _statusMessage = QStringLiteral("Storage information is unavailable. Reopen this screen to retry.");
    Q_EMIT changed();
}

QCoro::Task<void> StorageState::clear(const QWidget *near)
{
    if (_busy || !_shown)
        co_return;
    const QPointer<StorageState> self(this);
    auto asking = _in.confirms.confirm(
        {QStringLiteral("Clear saved mail copies?"),
         QStringLiteral("Removes offline mail copies for all accounts on this device. Your provider mail, drafts, "
                        "attached draft files, settings and other devices are kept. Mail downloads again during "
                        "normal checks; until then it may be unavailable offline."),
         QStringLiteral("Cancel"), QStringLiteral("Clear copies")},
        near);
    const std::optional<bool> yes = co_await std::move(asking);
    // A dismissed question (nullopt) or a No ends here, as does a state that was destroyed or
    // disposed while the question was open.
    if (yes != true || !self || !_shown || !_in.cache)
        co_return;
    _busy = true;
    _statusMessage.reset();
    Q_EMIT changed();
    // The lambda holds its own shared_ptr, which keeps the cache alive for the whole run.
    const std::shared_ptr<MailboxCache> cache = _in.cache;
    std::optional<QString> failure;
    try {
        // Not waiting for a held gate: a running check finishes first.
        auto clearing = _in.store.operationGate().run(FlowContext(), [cache](FlowContext) -> QCoro::Task<void> {
            auto running = cache->clearSavedMail();
            co_await std::move(running);
        });
        co_await std::move(clearing);
    } catch (const SyncOperationBusy &busy) {
        failure = busy.message();
    } catch (...) {
        failure = QStringLiteral("Could not clear saved mail copies. Please try again.");
    }
    if (!self || !_shown)
        co_return;
    // On success the usage is read again so the figures shrink; readUsage also emits changed
    // before the final one below.
    if (!failure) {
        readUsage();
        _statusMessage = QStringLiteral("Saved mail copies cleared. Normal checks can download them again.");
    } else {
        _statusMessage = failure;
    }
    _busy = false;
    Q_EMIT changed();
}

} // namespace veltrano::storage

#pragma once
// The device storage figures (encrypted offline mail copies and draft
// files) and clearing the offline copies under the settings store's
// operation gate, which fails at once when a mail check or another process
// holds it.

#include "data/cache/mailbox_cache.h"
#include "data/drafts/sqlite_draft_repository.h"
#include "data/settings/client_store.h"
#include "ui/confirm_dialogs.h"

#include <QCoroTask>
#include <QObject>

#include <memory>
#include <optional>

class QWidget;

namespace veltrano::storage {

struct StorageInputs {
    ClientStore &store;
    SqliteDraftRepository &drafts;
    // Null when the offline copy could not be opened at start-up.
    std::shared_ptr<MailboxCache> cache;
    ConfirmDialogs &confirms;
};

class StorageState : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kDraftFileLimit = 1'000;
    static constexpr qint64 kDraftByteLimit = 104'857'600;

    explicit StorageState(StorageInputs inputs, QObject *parent = nullptr);

    // "1.50 MB": bytes in MB of 1,048,576 with two decimals.
    static QString sizeText(qint64 bytes);

    bool busy() const { return _busy; }
    const std::optional<QString> &statusMessage() const { return _statusMessage; }
    const std::optional<MailboxCacheUsage> &cacheUsage() const { return _cacheUsage; }
    const std::optional<AttachmentUsage> &draftUsage() const { return _draftUsage; }
    QString cacheText() const;
    QString draftText() const;
    bool clearEnabled() const { return !_busy && _cacheUsage && _cacheUsage->count != 0; }
    // The screen has gone; late outcomes are dropped.
    void dispose() { _shown = false; }

    void readUsage();
    // `near` lends the question its font.
    QCoro::Task<void> clear(const QWidget *near = nullptr);

Q_SIGNALS:
    void changed();

private:
    StorageInputs _in;
    bool _busy = false;
    std::optional<QString> _statusMessage;
    std::optional<MailboxCacheUsage> _cacheUsage;
    std::optional<AttachmentUsage> _draftUsage;
    bool _shown = true;
};

} // namespace veltrano::storage

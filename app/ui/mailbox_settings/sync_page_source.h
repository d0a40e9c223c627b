#pragma once
// What a sync page shows and steers, for the two twin pages: the sender-name
// (or appearance) page over an ImapSettingsSync, and the signature page over
// an ImapSignatureSync. The page state talks only to this interface; every
// text in which the two pages differ comes from here.

#include "core/json.h"
#include "sync/settings_journal/imap_journal.h"
#include "sync/settings_sync/imap_settings_sync.h"
#include "sync/settings_sync/imap_signature_sync.h"

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace veltrano::mailbox_settings {

struct SyncPageTexts {
    QString title;
    QString heading;
    QString introduction;
    QString enabledText;
    QString pendingSuffix;
    QString conflictHeading;
    QString chooseLabel;
    QString singleHeading;
    QString notEnabledText;
    QString enableLabel;
};

// What a page shows of the record's journal.
struct SyncPageJournal {
    std::vector<json::Json> heads;
    int pendingCount = 0;
};

class SyncPageSource {
public:
    virtual ~SyncPageSource() = default;

    virtual const SyncPageTexts &texts() const = 0;
    virtual bool enabled() const = 0;
    // The stored journal, loaded.
    virtual QCoro::Task<SyncPageJournal> read() const = 0;
    virtual QCoro::Task<void> synchronize() const = 0;
    virtual QCoro::Task<void> enable() const = 0;
    // Saves the head's value as the version after all of `heads`.
    virtual QCoro::Task<void> choose(json::Json head, QSet<QString> heads) const = 0;
    virtual QCoro::Task<void> restorePrevious(QSet<QString> heads) const = 0;
    // This device's value from before sync, as shown; nothing when none.
    virtual std::optional<QString> previousValue() const = 0;
    // The version text of a head; `onConflictCard` for the cards of a conflict.
    virtual QString versionText(const json::Json &head, bool onConflictCard) const = 0;
};

// The sources of the two pages; the syncs' store and gateway must outlive them.
std::unique_ptr<SyncPageSource> settingPageSource(ImapSettingsSync sync);
std::unique_ptr<SyncPageSource> signaturePageSource(ImapSignatureSync sync);

} // namespace veltrano::mailbox_settings

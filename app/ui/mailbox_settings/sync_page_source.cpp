/*
 * Adapts the two sync pages to SyncPageSource. A template forwards the calls both syncs answer
 * alike, and each subclass fills the page texts in its constructor and supplies choosing, the
 * previous value and the version text, which differ between the two. Journals are reduced to their
 * heads and pending count before they reach the page. The factories at the end return both classes
 * only as the interface.
 */
#include "ui/mailbox_settings/sync_page_source.h"

namespace veltrano::mailbox_settings {

namespace {

// The page receives this copy of heads and pending count, never the journal itself.
SyncPageJournal snapshot(const ImapJournal &journal) { return {journal.heads(), journal.pendingCount()}; }

// Appended to both pages' enabledText after a sentence ending in a full stop, which is why it
// begins with a space.
const QString kFiveMinutes = QStringLiteral(
    " Saved edits upload automatically while the app is open; incoming checks run every five minutes in the main "
    "app. Pull down on the phone mail list to check sooner.");

// What the two syncs answer the same way.
template <typename Sync> class SyncSource : public SyncPageSource {
public:
    explicit SyncSource(Sync sync) : _sync(std::move(sync)) {}

    const SyncPageTexts &texts() const override { return _texts; }
    bool enabled() const override { return _sync.enabled(); }
    QCoro::Task<SyncPageJournal> read() const override
    {
        // The journal the sync reads is turned into a snapshot before it leaves the source.
        auto reading = _sync.read();
        co_return snapshot(co_await std::move(reading));
    }
    QCoro::Task<void> synchronize() const override
    {
        auto syncing = _sync.synchronize();
        co_await std::move(syncing);
    }
    // enable and restorePrevious hand back the sync's own task, while read and synchronize await
    // theirs inside a coroutine of their own.
    QCoro::Task<void> enable() const override { return _sync.enable(); }
    QCoro::Task<void> restorePrevious(QSet<QString> heads) const override
    {
        return _sync.restorePrevious(std::move(heads));
    }

protected:
    Sync _sync;
    // Empty here; each subclass constructor fills every field.
    SyncPageTexts _texts;
};

class SettingPageSource : public SyncSource<ImapSettingsSync> {
public:
    explicit SettingPageSource(ImapSettingsSync sync) : SyncSource(std::move(sync))
    {
        _texts.title = QStringLiteral("Mailbox setting sync");
        // The heading joins the setting's label and the account's email with a middle dot.
        _texts.heading = mailboxSettingLabel(_sync.setting()) + QStringLiteral(" \u00b7 ") + _sync.account().email();
        _texts.introduction = QStringLiteral(
            "Encrypted mailbox settings pilot. Enable this setting on each device using the same shared mailbox key. "
            "Appearance uses one selected mailbox across all accounts on this device.");
        _texts.enabledText = QStringLiteral("Enabled on this device. Edit this value in Settings as usual.") + kFiveMinutes;
        _texts.pendingSuffix = QStringLiteral(" changes waiting to upload.");
        _texts.conflictHeading = QStringLiteral("Both versions are saved. Choose the value to use on your devices.");
        _texts.chooseLabel = QStringLiteral("Use this value");
        _texts.singleHeading = QStringLiteral("Current mailbox value");
        _texts.notEnabledText = QStringLiteral(
            "If a saved mailbox value exists, this device will adopt it. Otherwise its current value starts the "
            "history. The previous local value is kept in recovery storage. Earlier service copies are not erased.");
        _texts.enableLabel = QStringLiteral("Enable mailbox sync");
    }

    QCoro::Task<void> choose(json::Json head, QSet<QString> heads) const override
    {
        // The chosen head is first turned into its payload, so the sync receives the value itself
        // along with every head it comes after.
        return _sync.resolve(_sync.payload(head), std::move(heads));
    }
    std::optional<QString> previousValue() const override
    {
        const std::optional<json::Json> value = _sync.previousLocalValue();
        // A stored previous value is described for display; without one the result is nullopt, and
        // the page shows no previous-value section.
        return value ? std::optional(_sync.describeValue(*value)) : std::nullopt;
    }
    // The conflict-card flag is ignored: a setting's version text is the same on a card and on its
    // own.
    QString versionText(const json::Json &head, bool) const override { return _sync.describe(head); }
};

class SignaturePageSource : public SyncSource<ImapSignatureSync> {
public:
    explicit SignaturePageSource(ImapSignatureSync sync) : SyncSource(std::move(sync))
    {
        _texts.title = QStringLiteral("Mailbox signature sync");
        _texts.heading = _sync.account().email();
        _texts.introduction = QStringLiteral(
            "Encrypted IMAP pilot for your normal signature. Uses this mailbox and the private key shared through "
            "Mailbox settings sync. Enable it on each device using that same key.");
        _texts.enabledText =
            QStringLiteral("Enabled on this device. Edit your signature in Settings as usual.") + kFiveMinutes;
        _texts.pendingSuffix = QStringLiteral(" signature changes waiting to upload.");
        _texts.conflictHeading =
            QStringLiteral("Both versions are saved. Choose the signature to use on your devices.");
        _texts.chooseLabel = QStringLiteral("Use this signature");
        _texts.singleHeading = QStringLiteral("Current mailbox signature");
        _texts.notEnabledText = QStringLiteral(
            "If a mailbox signature already exists, this device will use it. Otherwise its current signature starts "
            "the mailbox history. Your previous local signature is kept in recovery storage. Earlier copies on the "
            "development service are not erased. Other settings still use that service.");
        _texts.enableLabel = QStringLiteral("Enable mailbox signature sync");
    }

    QCoro::Task<void> choose(json::Json head, QSet<QString> heads) const override
    {
        // A signature head passes its signature text to resolve, not a payload.
        return _sync.resolve(text(head), std::move(heads));
    }
    std::optional<QString> previousValue() const override { return _sync.previousLocalSignature(); }
    QString versionText(const json::Json &head, bool onConflictCard) const override
    {
        const QString value = text(head);
        // An empty signature reads "(Empty signature)" only on a conflict card; as the single
        // current value it stays empty.
        return onConflictCard && value.isEmpty() ? QStringLiteral("(Empty signature)") : value;
    }

private:
    static QString text(const json::Json &head) { return json::asString(json::memberOrNull(head, "signature")); }
};

} // namespace

// Callers get only the interface, so the page state cannot tell the two sources apart except
// through their answers.
std::unique_ptr<SyncPageSource> settingPageSource(ImapSettingsSync sync)
{
    return std::make_unique<SettingPageSource>(std::move(sync));
}

std::unique_ptr<SyncPageSource> signaturePageSource(ImapSignatureSync sync)
{
    return std::make_unique<SignaturePageSource>(std::move(sync));
}

} // namespace veltrano::mailbox_settings

/*
 * Builds the hub page and the two entry functions that lead to it. showMailboxSettings reads the
 * account's key from the vault, shows the key screen when there is none, and reads again
 * afterwards. With a key it calls showMailboxHub, which opens the signature sync and the
 * sender-name sync and then places a HubScreen in a PageFrame. HubScreen lists the email, an
 * introduction and three entries. Each entry opens its page through open(), which rebuilds the
 * list once the page closes, so the subtitles show each sync's current enabled() value.
 */
#include "ui/mailbox_settings/hub_screen.h"

#include "core/async/spawn.h"
#include "ui/mailbox_settings/key_screen.h"
#include "ui/mailbox_settings/page_frame.h"
#include "ui/mailbox_settings/screen_parts.h"
#include "ui/mailbox_settings/sync_page_screen.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrano::mailbox_settings {

HubScreen::HubScreen(MailboxKeySetup setup, ImapSignatureSync signatureSync, ImapSettingsSync settingsSync,
                     FileDialogs &fileDialogs, Clock &clock, QWidget *parent)
    : QWidget(parent), _setup(std::move(setup)), _signatureSync(std::move(signatureSync)),
      _settingsSync(std::move(settingsSync)), _fileDialogs(fileDialogs), _clock(clock)
{
    setObjectName(QStringLiteral("hubScreen"));
    // Kept as a member so that rebuild() can empty and refill the same layout.
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

QString HubScreen::syncSubtitle(bool enabled)
{
    return enabled ? QStringLiteral("Encrypted mailbox sync enabled") : QStringLiteral("Waiting for automatic setup");
}

void HubScreen::entry(const QString &title, const QString &subtitle, const QString &objectName,
                      std::function<QCoro::Task<void>()> page)
{
    QPushButton *entry = button(title + QLatin1Char('\n') + subtitle, objectName, true, this);
    entry->setStyleSheet(QStringLiteral("text-align: left; padding: 8px;"));
    // The page function is captured by value and run in a spawned coroutine, so the click handler
    // returns at once while the page stays open.
    connect(entry, &QPushButton::clicked, this, [this, page] { async::spawn(open(page)); });
    _layout->addWidget(entry);
}

void HubScreen::rebuild()
{
    // Empties the layout first, so a rebuild does not add a second set of rows below the old ones.
    clearLayout(_layout);
    _layout->addWidget(paragraph(_setup.account().email(), QStringLiteral("email"), this));
    _layout->addWidget(paragraph(
        QStringLiteral("Signatures and sender name use encrypted mailbox sync. Appearance stays on each device."),
        QStringLiteral("introduction"), this));
    entry(QStringLiteral("Connection and recovery"), QStringLiteral("Manual QR and encrypted key backup"),
          QStringLiteral("keyEntry"), [this]() -> QCoro::Task<void> {
              auto showing = showKeyScreen(this, _setup, _fileDialogs, _clock);
              co_await std::move(showing);
          });
    entry(QStringLiteral("Signature"), syncSubtitle(_signatureSync.enabled()), QStringLiteral("signatureEntry"),
          [this] { return showSyncPage(this, signaturePageSource(_signatureSync), _clock); });
    entry(QStringLiteral("Sender name"), syncSubtitle(_settingsSync.enabled()), QStringLiteral("senderNameEntry"),
          [this] { return showSyncPage(this, settingPageSource(_settingsSync), _clock); });
}

QCoro::Task<void> HubScreen::open(std::function<QCoro::Task<void>()> page)
{
    // The hub can be destroyed while the page is open, for example when its own page closes; the
    // rebuild then must not run.
    const QPointer<HubScreen> guard(this);
    auto showing = page();
    co_await std::move(showing);
    if (guard)
        rebuild();
}

QCoro::Task<void> showMailboxSettings(QWidget *context, MailboxSettingsInputs inputs)
{
    // The context can be destroyed during any of the awaits below; this pointer detects that.
    const QPointer<QWidget> screen(context);
    const MailboxKeySetup setup(inputs.store, inputs.account, inputs.vault);
    auto reading = inputs.vault.read(inputs.account.id());
    std::optional<QString> keyText = co_await std::move(reading);
    // Without a key, the key screen's result is not used: only the second vault read decides
    // whether the hub opens.
    if (!keyText) {
        auto showing = showKeyScreen(context, setup, inputs.fileDialogs, inputs.clock);
        co_await std::move(showing);
        auto rereading = inputs.vault.read(inputs.account.id());
        keyText = co_await std::move(rereading);
        // Stops if the vault still holds no key or the context is gone; in either case no hub is
        // shown.
        if (!keyText || !screen)
            co_return;
    }
    auto showing = showMailboxHub(context, std::move(inputs), *keyText);
    co_await std::move(showing);
}

QCoro::Task<void> showMailboxHub(QWidget *context, MailboxSettingsInputs inputs, QString keyText)
{
    const QPointer<QWidget> screen(context);
    const MailboxKeySetup setup(inputs.store, inputs.account, inputs.vault);
    // The signature sync is opened and awaited first, then the sender-name sync for
    // MailboxSetting::identity; both are opened under the same key text.
    auto openingSignature = ImapSignatureSync::open(inputs.store, inputs.gateway, inputs.account, keyText);
    ImapSignatureSync signatureSync = co_await std::move(openingSignature);
    auto openingName =
        ImapSettingsSync::open(inputs.store, inputs.gateway, inputs.account, keyText, MailboxSetting::identity);
    ImapSettingsSync settingsSync = co_await std::move(openingName);
    // If the context went away while the syncs were opening, nothing is built on it.
    if (!screen)
        co_return;
    // The page is a child of the context and the HubScreen a child of the page, so closing the
    // page also removes the hub.
    auto *page = new PageFrame(QStringLiteral("Mailbox settings sync"), context);
    page->setObjectName(QStringLiteral("hubPage"));
    page->content()->addWidget(new HubScreen(setup, std::move(signatureSync), std::move(settingsSync),
                                             inputs.fileDialogs, inputs.clock, page));
    auto running = runPage(page);
    co_await std::move(running);
}

} // namespace veltrano::mailbox_settings

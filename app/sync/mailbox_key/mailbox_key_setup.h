#pragma once
// Gives one account its mailbox key and keeps it in the account's vault slot.
// A key arrives in one of four ways:
//   create()    a fresh random key (the key screen's "Set up on this device");
//   restore()   key JSON brought from another device (backup file or QR);
//   automatic() for a password account, the key every device derives from
//               the mailbox password, published in the mailbox as a marker
//               sealed under a wrapping key of that password; for an OAuth
//               account, a random key announced by a plain marker that
//               carries only its group, so later devices know to ask for it.
// enableAutomatic() is the bootstrap of the periodic sync: automatic() and
// both mailbox syncs switched on.
//
// Every operation runs inside the settings store's operation gate (pass the
// caller's flow to nest). A stored key is never replaced: each operation
// returns the stored key or refuses a different one, and between its slow
// steps and the slot write it reads slot and routes again and gives way to
// whatever appeared meanwhile. Markers are only ever appended; other devices
// race through the mailbox, where the first OAuth marker wins.
//
// No key text reaches a log or a failure sentence from here.

#include "core/errors.h"
#include "data/gate/flow_context.h"
#include "data/settings/client_store.h"
#include "domain/client_account.h"
#include "mail/gateway/mail_gateway.h"
#include "platform/random_source.h"
#include "sync/mailbox_key/imap_experiment.h"
#include "sync/mailbox_key/imap_key_vault.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrano {

// Fixed labels of the two marker groups; every device must share them.
inline constexpr char kMailboxKeyMarkerLabel[] = "veltrano-mailbox-key-marker-v1/";
inline constexpr char kMailboxOAuthMarkerLabel[] = "veltrano-mailbox-oauth-key-marker-v1/";
static_assert(sizeof(kMailboxKeyMarkerLabel) - 1 == 31);
static_assert(sizeof(kMailboxOAuthMarkerLabel) - 1 == 37);

// An OAuth mailbox already announced a key that this device does not hold:
// it must arrive by QR code or key backup.
class MailboxKeyRecoveryRequired : public Failure {
public:
    MailboxKeyRecoveryRequired()
        : Failure(QStringLiteral("This Microsoft mailbox already has connected settings. Scan its QR from a "
                                 "connected device or restore its encrypted key backup once."))
    {
    }
};

class MailboxKeySetup {
public:
    static constexpr int kMaxOAuthMarkers = 100;

    // Store and vault (and random) must outlive the object and its calls.
    MailboxKeySetup(ClientStore &store, ClientAccount account, ImapKeyVault vault,
                    RandomSource &random = RandomSource::secure());

    const ClientAccount &account() const { return _account; }
    // The account's IMAP host in lower case, "/", its user name.
    QString mailbox() const;
    // The signature or the sender name is routed through a mailbox journal.
    bool hasManagedSettings() const;

    // The stored key, or nothing; a stored key of another mailbox fails with
    // the key parser's "Use the key for this same mailbox and server.".
    QCoro::Task<std::optional<ImapExperiment>> read() const;
    QCoro::Task<ImapExperiment> create(FlowContext flow = {}) const;
    QCoro::Task<ImapExperiment> restore(QString text, FlowContext flow = {}) const;
    QCoro::Task<ImapExperiment> automatic(gateway::MailGateway &gateway, FlowContext flow = {}) const;
    QCoro::Task<void> enableAutomatic(gateway::MailGateway &gateway, FlowContext flow = {}) const;

    // The marker groups of a mailbox string: 32 lower-case hex digits each.
    static QString passwordMarkerGroup(const QString &mailbox);
    static QString oauthMarkerGroup(const QString &mailbox);
    // The plain OAuth marker announcing `group`, and the group a marker of
    // `mailbox` announces: any other content, of any shape, fails with the
    // StateError "Mailbox settings setup is damaged. Restore the original
    // encrypted key backup.".
    static QString oauthMarker(const QString &mailbox, const QString &group);
    static QString readOAuthMarker(const QString &text, const QString &mailbox);

    // Meta keys of an account.
    static QString bootstrapKey(const QString &accountId);
    static QString keyModeKey(const QString &accountId);
    static QString autoSwitchKey(const QString &accountId);

private:
    bool isOAuth() const;
    QCoro::Task<std::optional<ImapExperiment>> storedKey() const;
    QCoro::Task<ImapExperiment> automaticHere(gateway::MailGateway &gateway, FlowContext flow) const;
    QCoro::Task<ImapExperiment> passwordProcedure(gateway::MailGateway &gateway,
                                                  std::optional<ImapExperiment> existing) const;
    QCoro::Task<ImapExperiment> oauthProcedure(gateway::MailGateway &gateway,
                                               std::optional<ImapExperiment> existing) const;
    QCoro::Task<QStringList> readOAuthMarkers(gateway::MailGateway &gateway) const;
    // The keys of the password markers that open under `wrapping`.
    QList<ImapExperiment> openPasswordMarkers(const ImapExperiment &wrapping, const QStringList &envelopes) const;

    ClientStore *_store;
    ClientAccount _account;
    ImapKeyVault _vault;
    RandomSource *_random;
};

} // namespace veltrano

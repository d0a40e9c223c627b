#pragma once
// Two devices of the settings-sync tests on one account whose server the
// subclass gives: the sender name and signature syncs of each device, and
// what the settings save does.

#include "core/json.h"
#include "domain/mailbox_roles.h"
#include "support/caught_failure.h"
#include "sync/settings_sync/imap_settings_sync.h"
#include "sync/settings_sync/imap_signature_sync.h"

#include "../../mail/gateway/gateway_test_support.h"
#include "settings_device.h"

namespace veltrano::test {

using Device = SettingsDevice;

class SettingsTwoDevices : public gateway::test_support::GatewayFixture {
protected:
    virtual ClientAccount account() const = 0;
    // Both devices on gateways with these options, and the mailbox key.
    void openDevices(const gateway::MailGatewayOptions &with)
    {
        a = std::make_unique<Device>(with);
        b = std::make_unique<Device>(with);
        key = test::runTask(ImapExperiment::create(mailboxOf(account())));
    }

    ImapSettingsSync names(Device &device, const ImapExperiment &with) const
    {
        return test::runTask(ImapSettingsSync::open(*device.store, *device.gateway, account(), with.encode(),
                                                    MailboxSetting::identity));
    }
    ImapSettingsSync names(Device &device) const { return names(device, key); }
    ImapSignatureSync signatures(Device &device) const
    {
        return test::runTask(ImapSignatureSync::open(*device.store, *device.gateway, account(), key.encode()));
    }

    // What the settings save does: the journal write and the record together.
    void saveName(Device &device, const QString &name)
    {
        const ImapSettingsSync sync = names(device);
        const ClientRecord record{sync.id(), QStringLiteral("identity"), json::Json{{"name", name.toStdString()}}};
        const std::optional<ImapSettingsWrite> write =
            test::runTask(sync.prepare(record, device.store->revision(sync.id())));
        ASSERT_TRUE(write);
        SaveAllOptions options;
        options.expectedRevisions = std::map<QString, std::int64_t>{{sync.id(), device.store->revision(sync.id())}};
        options.imapSettings = {*write};
        device.store->saveAll({record}, options);
    }
    void saveSignature(Device &device, const QString &text)
    {
        const ImapSignatureSync sync = signatures(device);
        const ClientRecord record{sync.id(), QStringLiteral("signature"), json::Json{{"text", text.toStdString()}}};
        const std::optional<ImapSignatureWrite> write =
            test::runTask(sync.prepare(record, device.store->revision(sync.id())));
        ASSERT_TRUE(write);
        SaveAllOptions options;
        options.expectedRevisions = std::map<QString, std::int64_t>{{sync.id(), device.store->revision(sync.id())}};
        options.imapSignature = *write;
        device.store->saveAll({record}, options);
    }
    ImapJournal syncNames(Device &device) { return test::runTask(names(device).synchronize()); }
    ImapJournal syncSignatures(Device &device) { return test::runTask(signatures(device).synchronize()); }

    QString nameOn(Device &device)
    {
        const std::optional<json::Json> record = device.store->read(QStringLiteral("identity:acct-1"));
        return record ? json::asString((*record)["name"]) : QStringLiteral("(none)");
    }
    QString signatureOn(Device &device)
    {
        const std::optional<json::Json> record = device.store->read(QStringLiteral("signature:acct-1"));
        return record ? json::asString((*record)["text"]) : QStringLiteral("(none)");
    }

    std::unique_ptr<Device> a;
    std::unique_ptr<Device> b;
    ImapExperiment key{QString(32, QLatin1Char('0')), QString(44, QLatin1Char('A')).replace(43, 1, QLatin1Char('=')),
                       QString(), ImapExperiment::kMailboxKeyPayloadLimit};

    // A sets the sender name and signature; B, switched on later, takes them
    // in, and so it does A's later edits through synchronize().
    void nameAndSignatureTravel()
    {
        test::runTask(names(*a).enable());
        test::runTask(signatures(*a).enable());
        EXPECT_EQ(nameOn(*a), "");      // the account's display name, published as the first version
        EXPECT_EQ(signatureOn(*a), ""); // the empty signature
        saveName(*a, QStringLiteral("Ann Example"));
        saveSignature(*a, QStringLiteral("Regards,\nAnn"));
        EXPECT_EQ(syncNames(*a).pendingCount(), 0);
        EXPECT_EQ(syncSignatures(*a).pendingCount(), 0);

        test::runTask(names(*b).enable());
        test::runTask(signatures(*b).enable());
        EXPECT_EQ(nameOn(*b), "Ann Example");
        EXPECT_EQ(signatureOn(*b), "Regards,\nAnn");
        EXPECT_EQ(names(*b).previousLocalValue(), std::nullopt);

        // Later edits arrive through synchronize(); a signature of 2,048
        // characters travels, one more is refused when it is queued.
        saveName(*a, QStringLiteral("Ann"));
        saveSignature(*a, QString(2048, QLatin1Char('s')));
        EXPECT_EQ(catchFailure([&] { saveSignature(*a, QString(2049, QLatin1Char('s'))); }),
                  formatFailure("Test record too large."));
        syncNames(*a);
        syncSignatures(*a);
        EXPECT_EQ(syncNames(*b).heads().size(), 1);
        syncSignatures(*b);
        EXPECT_EQ(nameOn(*b), "Ann");
        EXPECT_EQ(signatureOn(*b), QString(2048, QLatin1Char('s')));
    }
};

} // namespace veltrano::test

// The sub-keys of a mailbox key, pinned to known answers: every device that
// shares a mailbox must derive the same group and key for each record, so a
// change here cuts a device off from the journals of all others.

#include "sync/settings_sync/imap_settings_sync.h"
#include "sync/settings_sync/imap_signature_sync.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace veltrano {
namespace {

// Key bytes 0 to 31, group 00 to 0f.
ImapExperiment mailboxKey()
{
    return ImapExperiment(QStringLiteral("000102030405060708090a0b0c0d0e0f"),
                          QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="),
                          QStringLiteral("imap.example.com/alice"), ImapExperiment::kMailboxKeyPayloadLimit);
}

TEST(SubKeyDerivation, EachRecordHasTheSubKeyEveryDeviceDerives)
{
    // HMAC-SHA256 under the mailbox key of "<label>" + group + ":" + mailbox;
    // the group is the first 16 bytes of its HMAC in hex.
    const struct {
        const char *name;
        ImapExperiment subKey;
        const char *group;
        const char *key;
    } cases[] = {
        {"signature", ImapSignatureSync::deriveSubKey(mailboxKey()), "f85e6b01e94d2e304c78e4be3e2719a9",
         "Ua5xA3uAjhAKhuVTuxYTZMTWQVc0hI8wfUX3gMMdRV0="},
        {"sender name", ImapSettingsSync::deriveSubKey(mailboxKey(), MailboxSetting::identity),
         "884d9ca65d4e70747c77b99c05105720", "twG/GRh98zlRHw/fGG1DL27ov8X/LkwgbWhvMCZqizk="},
        {"appearance", ImapSettingsSync::deriveSubKey(mailboxKey(), MailboxSetting::appearance),
         "24aa2c3660ba7a1dd93e55a01b2d3292", "l83Y//NL7rdAa161Dk9raPIrzFL5Mronq4qt/gEhmso="},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.subKey.group(), QLatin1String(c.group));
        EXPECT_EQ(c.subKey.key(), QLatin1String(c.key));
        EXPECT_EQ(c.subKey.mailbox(), "imap.example.com/alice");
        EXPECT_EQ(c.subKey.payloadLimit(), ImapExperiment::kSubKeyPayloadLimit);
    }
}

} // namespace
} // namespace veltrano

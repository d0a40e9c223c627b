/*
 * Checks the fixed mapping from each mailbox record kind to its record id, store kind name and
 * journal key, and how each kind turns its text into a payload and back into a version. A
 * signature's version is its raw text inside a {"text": ...} object, while a setting's version is
 * its whole JSON text, validated as that setting. The tests also cover reading a version from a
 * stored record that may be missing or malformed, and recovering a signature under a length limit.
 * Failures are compared as caught values, so both the failure type and its sentence must match.
 */
#include "sync/settings_sync/mailbox_record_kind.h"

#include "support/caught_failure.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace veltrano {
namespace {

using test::catchFailure;
using test::formatFailure;
using test::noFailure;
using test::typeFailure;

json::Json parsed(const char *text) { return json::parse(QByteArray(text)); }

TEST(MailboxRecordKind, EachKindKeepsTheNamesOtherDevicesAndTheStoreKnow)
{
    // Appearance ignores the account id ("preferences") and is stored under the singular kind
    // "preference"; identity and appearance share the settings journal prefix, while signatures
    // have their own.
    const struct {
        MailboxRecordKind kind;
        const char *id;
        const char *storeKind;
        const char *journalKey;
    } cases[] = {
        {MailboxRecordKind::signature, "signature:acct-1", "signature", "imap-signature-journal-v1:g"},
        {MailboxRecordKind::identity, "identity:acct-1", "identity", "imap-settings-journal-v1:g"},
        {MailboxRecordKind::appearance, "preferences", "preference", "imap-settings-journal-v1:g"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(mailboxRecordId(c.kind, QStringLiteral("acct-1")), QLatin1String(c.id));
        EXPECT_EQ(mailboxRecordKindName(c.kind), QLatin1String(c.storeKind));
        EXPECT_EQ(mailboxRecordJournalKey(c.kind, QStringLiteral("g")), QLatin1String(c.journalKey));
    }
    EXPECT_EQ(mailboxRecordKind(MailboxSetting::identity), MailboxRecordKind::identity);
    EXPECT_EQ(mailboxRecordKind(MailboxSetting::appearance), MailboxRecordKind::appearance);
}

TEST(MailboxRecordKind, ASignatureVersionIsTheTextItselfAndASettingsVersionItsJson)
{
    // The text is kept as given even though it looks like JSON, so the version equals the input
    // exactly.
    const json::Json signature = mailboxRecordPayload(MailboxRecordKind::signature, QStringLiteral("{\"a\"}"));
    EXPECT_EQ(signature, parsed(R"({"text":"{\"a\"}"})"));
    EXPECT_EQ(mailboxRecordVersion(MailboxRecordKind::signature, signature), "{\"a\"}");
    const json::Json name = mailboxRecordPayload(MailboxRecordKind::identity, QStringLiteral(R"({"name":"Ann"})"));
    EXPECT_EQ(mailboxRecordVersion(MailboxRecordKind::identity, name), R"({"name":"Ann"})");
    // An identity payload is parsed and validated as a sender name, so a numeric name fails with
    // the setting's sentence.
    EXPECT_EQ(catchFailure([] { mailboxRecordPayload(MailboxRecordKind::identity, QStringLiteral(R"({"name":1})")); }),
              formatFailure("Invalid sender name."));
    // Signatures skip version checks and identity settings use them.
    EXPECT_FALSE(mailboxRecordChecksVersions(MailboxRecordKind::signature));
    EXPECT_TRUE(mailboxRecordChecksVersions(MailboxRecordKind::identity));
}

TEST(MailboxRecordKind, TheStoredSignatureIsItsTextWhenThereIsOne)
{
    // A missing record, a missing text member or a non-object record all give no version without
    // failing; only a text that is not a string fails with a type failure.
    const struct {
        const char *name;
        std::optional<json::Json> record;
        std::optional<QString> version;
        test::CaughtFailure failure;
    } cases[] = {
        {"no record", std::nullopt, std::nullopt, noFailure()},
        {"no text", parsed(R"({"other":"x"})"), std::nullopt, noFailure()},
        {"not an object", parsed(R"("x")"), std::nullopt, noFailure()},
        {"a text", parsed(R"({"text":"Regards"})"), QStringLiteral("Regards"), noFailure()},
        {"a number", parsed(R"({"text":1})"), std::nullopt, typeFailure()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<QString> version;
        EXPECT_EQ(catchFailure([&] { version = storedMailboxRecordVersion(MailboxRecordKind::signature, c.record); }),
                  c.failure);
        EXPECT_EQ(version, c.version);
    }
    // A setting compares as its whole JSON text.
    EXPECT_EQ(storedMailboxRecordVersion(MailboxRecordKind::identity, parsed(R"({"name":"A","x":1})")),
              R"({"name":"A","x":1})");
    // With no stored record and an account with empty fields, the local signature payload is an
    // empty text.
    EXPECT_EQ(localMailboxRecordPayload(MailboxRecordKind::signature, std::nullopt, ClientAccount(ClientAccount::Fields{})),
              parsed(R"({"text":""})"));
}

TEST(MailboxRecordKind, ARecoveredSignatureIsTextWithinTheSubKeysLimit)
{
    // The limit is counted in UTF-16 units and is inclusive: 2,048 passes and 2,049 fails.
    const QString limit(2048, QLatin1Char('s'));
    const auto text = [](const QString &value) { return json::Json{{"text", value.toStdString()}}; };
    const struct {
        const char *name;
        json::Json local;
        test::CaughtFailure failure;
    } cases[] = {
        {"empty", text(QString()), noFailure()},
        {"2,048 units", text(limit), noFailure()},
        {"2,049 units", text(limit + QLatin1Char('s')), formatFailure("Invalid recovered signature.")},
        {"no text", parsed(R"({})"), formatFailure("Invalid recovered signature.")},
        {"a number", parsed(R"({"text":1})"), formatFailure("Invalid recovered signature.")},
        {"not an object", parsed(R"("x")"), formatFailure("Invalid recovered signature.")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        json::Json payload;
        EXPECT_EQ(catchFailure([&] { payload = recoveredMailboxRecordPayload(MailboxRecordKind::signature, c.local, 2048); }),
                  c.failure);
        // The payload is checked only on success, because a failed call leaves it
        // default-constructed.
        if (c.failure == noFailure())
            EXPECT_EQ(payload, c.local);
    }
}

} // namespace
} // namespace veltrano

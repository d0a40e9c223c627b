/*
 * Tests the store that keeps one pending OAuth sign-in record as JSON text in a secure-store slot.
 * It covers reading the record back, refusing any malformed or out-of-range record as a whole,
 * capping the text length, and clearing the record only for a matching state. Each test writes the
 * raw slot of an in-memory secure store directly, then runs the store's asynchronous read or clear
 * and checks both the result and the slot. Each refused record in these tests gives the same OAuth
 * failure and stays in its slot.
 */
#include "mail/oauth/secure_oauth_pending_authorization_store.h"

#include "mail/oauth/oauth_failure.h"
#include "signin_test_support.h"
#include "support/qt_printers.h"
#include "support/failure_of.h"

#include <gtest/gtest.h>

#include <functional>

namespace veltrano {
namespace {

using test::kPendingKey;

// These lengths match those of a created PKCE session's state and verifier, so the stored record
// resembles a real one.
const QString kState(43, QLatin1Char('s'));
const QString kVerifier(86, QLatin1Char('v'));

class PendingStoreTest : public ::testing::Test {
protected:
    MemorySecureStore secure;
    // Declaration order matters: `secure` is passed to the store's constructor, so it must already
    // be built.
    SecureOAuthPendingAuthorizationStore store{secure, kPendingKey};

    // A valid version-1 record with a fixed creation time; each test edits a copy of it before
    // storing.
    json::Json record() const { return test::pendingJson(kState, kVerifier, 1'800'000'000); }
};

TEST_F(PendingStoreTest, ReadsNothingWhenAbsentAndTheRecordWhenPresent)
{
    // An empty slot reads as an empty optional, not as a failure.
    EXPECT_FALSE(test::runTask(store.read()).has_value());

    json::Json stored = record();
    // An extra, unknown member does not invalidate the record.
    stored["unknown"] = "ignored";
    test::storePending(secure, stored);
    const auto read = test::runTask(store.read());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->accountId, "acct-1");
    EXPECT_EQ(read->email, "ann@contoso.example");
    EXPECT_EQ(read->displayName, "Ann Example");
    EXPECT_EQ(read->state, kState);
    EXPECT_EQ(read->codeVerifier, kVerifier);
    EXPECT_EQ(read->createdAtEpochSeconds, 1'800'000'000);
}

TEST_F(PendingStoreTest, AnInvalidRecordFailsAsAWholeAndStaysInStorage)
{
    using Change = std::function<void(json::Json &)>;
    // Each case changes one member of a valid record, and any one change must make the whole read
    // fail. The version must be the integer 1, not text or a real. The creation time must be an
    // integer that fits a signed 64-bit value, which 2^63 does not. The account id must be 1 to
    // 256 characters and the email at most 320. The display name must be a string of at most 512,
    // never null, and the root must be an object.
    const QList<std::pair<const char *, Change>> cases{
        {"version 2", [](json::Json &r) { r["version"] = 2; }},
        {"version as text", [](json::Json &r) { r["version"] = "1"; }},
        {"version as real", [](json::Json &r) { r["version"] = 1.0; }},
        {"no email", [](json::Json &r) { r.erase("email"); }},
        {"no state", [](json::Json &r) { r.erase("state"); }},
        {"no creation time", [](json::Json &r) { r.erase("createdAtEpochSeconds"); }},
        {"creation time as text", [](json::Json &r) { r["createdAtEpochSeconds"] = "1800000000"; }},
        {"creation time past 64 bits", [](json::Json &r) { r["createdAtEpochSeconds"] = std::uint64_t(1) << 63; }},
        {"empty account id", [](json::Json &r) { r["accountId"] = ""; }},
        {"account id of 257", [](json::Json &r) { r["accountId"] = std::string(257, 'a'); }},
        {"email of 321", [](json::Json &r) { r["email"] = std::string(321, 'e'); }},
        {"display name of 513", [](json::Json &r) { r["displayName"] = std::string(513, 'n'); }},
        {"display name null", [](json::Json &r) { r["displayName"] = nullptr; }},
        {"verifier as number", [](json::Json &r) { r["codeVerifier"] = 5; }},
        {"an array", [](json::Json &r) { r = json::Json::array({1}); }},
    };
    for (const auto &[name, change] : cases) {
        json::Json stored = record();
        change(stored);
        test::storePending(secure, stored);
        const auto failure = test::failureOf<OAuthFailure>(store.read());
        ASSERT_TRUE(failure) << name;
        EXPECT_EQ(failure->message(), "The saved mail sign-in request is invalid.") << name;
        EXPECT_EQ(failure->code(), "oauth_failure");
        // The failed read leaves the refused record in its slot instead of deleting it.
        EXPECT_TRUE(secure.rawSlots().contains(kPendingKey)) << name;
    }

    // Boundaries that are still valid.
    json::Json edge = record();
    // Each member sits on its accepted edge: a 256-character account id, an empty email and a
    // 512-character display name. A negative creation time is also accepted.
    edge["accountId"] = std::string(256, 'a');
    edge["email"] = "";
    edge["displayName"] = std::string(512, 'n');
    edge["createdAtEpochSeconds"] = -5;
    test::storePending(secure, edge);
    EXPECT_TRUE(test::runTask(store.read()).has_value());

    // Text that is not JSON, JSON that is not an object, and an object with a duplicated key are
    // all refused.
    for (const QString &text : {QStringLiteral("not json"), QStringLiteral("[]"), QStringLiteral("{\"version\":1,\"version\":1}")}) {
        secure.rawSlots()[kPendingKey] = text;
        EXPECT_TRUE(test::failureOf<OAuthFailure>(store.read())) << text.toStdString();
    }
}

TEST_F(PendingStoreTest, TheStoredTextIsLimitedTo4096Characters)
{
    json::Json stored = record();
    const QString base = json::dumpText(stored);
    // The padding member adds 13 characters of syntax plus its value. For a 300-character base,
    // the value is 3,783 characters and the whole text is exactly 4,096.
    stored["padding"] = std::string(size_t(4'096 - base.size() - 13), 'p'); // ,"padding":"" is 13
    test::storePending(secure, stored);
    ASSERT_EQ(json::dumpText(stored).size(), 4'096);
    EXPECT_TRUE(test::runTask(store.read()).has_value());

    // One more padding character makes the text 4,097 characters, which the read refuses.
    stored["padding"] = std::string(size_t(4'096 - base.size() - 12), 'p');
    test::storePending(secure, stored);
    EXPECT_TRUE(test::failureOf<OAuthFailure>(store.read()));
}

TEST_F(PendingStoreTest, ClearRemovesOnlyTheRecordOfTheGivenState)
{
    // Clearing an empty slot completes without a failure.
    test::runTask(store.clear(kState)); // nothing stored: nothing happens

    test::storePending(secure, record());
    // A state of equal length but other characters, and a 42-character prefix of the real state,
    // both leave the record. Only the exact state removes it.
    test::runTask(store.clear(QString(43, QLatin1Char('t'))));
    EXPECT_TRUE(secure.rawSlots().contains(kPendingKey));
    test::runTask(store.clear(kState.left(42)));
    EXPECT_TRUE(secure.rawSlots().contains(kPendingKey));

    test::runTask(store.clear(kState));
    EXPECT_FALSE(secure.rawSlots().contains(kPendingKey));

    // An unreadable record is not removed: its failure passes on.
    secure.rawSlots()[kPendingKey] = QStringLiteral("{");
    EXPECT_TRUE(test::failureOf<OAuthFailure>(store.clear(kState)));
    EXPECT_TRUE(secure.rawSlots().contains(kPendingKey));
}

} // namespace
} // namespace veltrano

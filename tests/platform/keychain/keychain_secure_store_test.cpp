// The production store against a real gnome-keyring in a private D-Bus
// session; the folder's launcher starts both around every test command.
#include "core/errors.h"
#include "platform/keychain_secure_store.h"
#include "support/required_rig.h"
#include "support/async_test.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

using namespace std::chrono_literals;

namespace veltrano {
namespace {

using test::runTask;

class KeychainSecureStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString rig = qEnvironmentVariable("VELTRANO_KEYRING_RIG");
        VELTRANO_REQUIRE_RIG(!rig.isEmpty(), "no private keyring: run through ctest, which wraps this test in "
                                             "tests/platform/keychain/launcher");
        VELTRANO_REQUIRE_RIG(rig == QStringLiteral("ready"), "no private keyring: " << rig.toStdString());
    }
};

std::string text(const std::optional<QString> &value) { return value ? value->toStdString() : "<none>"; }

TEST_F(KeychainSecureStoreTest, LongValuesRoundTripAndRemovalLeavesNoEntry)
{
    KeychainSecureStore store;
    KeychainSlots raw; // the same entries, unchunked
    const QString key = QStringLiteral("veltrano.test-long.v1");
    // 6,000 UTF-8 bytes of 1- to 4-byte code points: three chunks.
    QString value;
    for (int i = 0; i < 600; ++i)
        value += QStringLiteral("ké€😀");
    ASSERT_EQ(value.toUtf8().size(), 6000);

    EXPECT_EQ(runTask(store.read(key)), std::nullopt);

    runTask(store.write(key, value));
    EXPECT_EQ(text(runTask(store.read(key))), value.toStdString());
    const auto head = runTask(raw.readSlot(key));
    EXPECT_TRUE(head && head->startsWith(QStringLiteral("veltrano-chunked:v1:a:3:6000:"))) << text(head);
    for (int i = 1; i <= 3; ++i) {
        const auto chunk = runTask(raw.readSlot(ChunkedSecureStore::chunkName(key, u'a', i)));
        ASSERT_TRUE(chunk) << i;
        EXPECT_LE(chunk->toUtf8().size(), 2048);
    }

    // A short value is a plain entry that any reader of the key finds.
    runTask(store.write(key, QStringLiteral("short")));
    EXPECT_EQ(text(runTask(raw.readSlot(key))), "short");
    EXPECT_EQ(runTask(raw.readSlot(ChunkedSecureStore::chunkName(key, u'a', 1))), std::nullopt);

    runTask(store.write(key, value));
    runTask(store.write(key, value + QStringLiteral("!"))); // into bank b
    EXPECT_EQ(text(runTask(store.read(key))), (value + QStringLiteral("!")).toStdString());
    runTask(store.remove(key));
    EXPECT_EQ(runTask(store.read(key)), std::nullopt);
    EXPECT_EQ(runTask(raw.readSlot(key)), std::nullopt);
    for (const QChar bank : {u'a', u'b'}) {
        for (int i = 1; i <= 4; ++i)
            EXPECT_EQ(runTask(raw.readSlot(ChunkedSecureStore::chunkName(key, bank, i))), std::nullopt)
                << "chunk " << i << " of bank " << char(bank.unicode());
    }
    runTask(store.remove(key)); // removing a missing value succeeds
}

TEST_F(KeychainSecureStoreTest, AStalledKeyringMissesTheDeadlineAndRecovers)
{
    const pid_t daemon = pid_t(qEnvironmentVariableIntValue("VELTRANO_KEYRING_PID"));
    ASSERT_GT(daemon, 0);
    const QString key = QStringLiteral("veltrano.test-stall.v1");
    // The first write also creates the keyring's collection: no short
    // deadline for it on a busy machine.
    KeychainSecureStore patient;
    runTask(patient.write(key, QStringLiteral("before")));
    KeychainSecureStore hasty(QStringLiteral("veltrano"), 300ms);

    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{daemon};
    try {
        runTask(hasty.read(key), 5s);
        ADD_FAILURE() << "read from a stopped keyring";
    } catch (const Failure &e) {
        EXPECT_EQ(e.message(), QStringLiteral("Secure storage did not respond in time."));
    }

    ::kill(daemon, SIGCONT);
    // The abandoned job finishes on its own; the keyring answers again.
    EXPECT_EQ(text(runTask(patient.read(key))), "before");
}

} // namespace
} // namespace veltrano

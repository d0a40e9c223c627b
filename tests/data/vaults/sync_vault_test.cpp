/*
 * Tests SyncVault's reading of a connection from the "veltrano.connection.v2" slot. An absent slot
 * gives an empty optional, a full object gives all four fields, and an unknown key is ignored.
 * Text that is not JSON must raise a format failure. An array, a missing token, a numeric device
 * id or a null endpoint must each raise a type failure.
 */
#include "data/vaults/sync_vault.h"
#include "support/memory_secure_store.h"
#include "support/async_test.h"
#include "support/caught_failure.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace veltrano::test {
namespace {

TEST(SyncVault, ReadsTheStoredConnectionOrNothing)
{
    MemorySecureStore store;
    const SyncVault vault(store);
    EXPECT_FALSE(runTask(vault.read()));

    store.rawSlots()[QStringLiteral("veltrano.connection.v2")] = QStringLiteral(
        R"({"endpoint":"https://blobs.example","workspaceId":"w1","deviceId":"d1","token":"t0k","extra":1})");
    const std::optional<SyncConnection> connection = runTask(vault.read());
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->endpoint, QStringLiteral("https://blobs.example"));
    EXPECT_EQ(connection->workspaceId, QStringLiteral("w1"));
    EXPECT_EQ(connection->deviceId, QStringLiteral("d1"));
    EXPECT_EQ(connection->token, QStringLiteral("t0k"));
}

TEST(SyncVault, AValueThatIsNotAConnectionFails)
{
    const struct {
        const char *stored;
        CaughtFailure expected;
    } cases[] = {
        {"not json", formatFailure(QStringLiteral("Invalid JSON text."))},
        {R"(["endpoint"])", typeFailure()},
        {R"({"endpoint":"e","workspaceId":"w","deviceId":"d"})", typeFailure()},
        {R"({"endpoint":"e","workspaceId":"w","deviceId":7,"token":"t"})", typeFailure()},
        {R"({"endpoint":null,"workspaceId":"w","deviceId":"d","token":"t"})", typeFailure()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        MemorySecureStore store;
        store.rawSlots()[QStringLiteral("veltrano.connection.v2")] = QString::fromUtf8(c.stored);
        // Each case uses a fresh store and vault, and catchFailure's result must equal the
        // expected failure, so a different kind, or a different message where one is given, fails
        // the check.
        EXPECT_EQ(catchFailure([&] { runTask(SyncVault(store).read()); }), c.expected);
    }
}

} // namespace
} // namespace veltrano::test

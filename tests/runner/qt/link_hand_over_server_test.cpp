// The instance's socket meets anything that connects: frames are read with
// bounds, only acceptable links are taken, slow and surplus connections are
// cut off.
#include "link_hand_over_server.h"

#include "support/async_test.h"

#include <QLocalSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace veltrano::runner {
namespace {

std::string header(std::uint32_t length, std::string_view tag = kHandOverTag)
{
    std::string out(tag);
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((length >> shift) & 0xFF);
    return out;
}

class LinkHandOverServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(server.listen(socket)) << server.errorString().toStdString();
    }

    // A connection that sends `bytes` and stays open.
    std::unique_ptr<QLocalSocket> send(const std::string &bytes)
    {
        auto peer = std::make_unique<QLocalSocket>();
        peer->connectToServer(socket);
        EXPECT_TRUE(peer->waitForConnected(5000));
        peer->write(bytes.data(), qint64(bytes.size()));
        peer->flush();
        return peer;
    }
    // What the server answered before it closed the connection.
    static QByteArray answerOf(QLocalSocket &peer)
    {
        EXPECT_TRUE(test::waitUntil([&] { return peer.state() == QLocalSocket::UnconnectedState; }));
        return peer.readAll();
    }

    QTemporaryDir folder;
    QString socket = folder.filePath(QStringLiteral("veltrano-test.socket"));
    QList<std::optional<std::string>> taken;
    LinkHandOverServer server{[this](const std::optional<std::string> &link) { taken << link; }, 400ms};
};

TEST_F(LinkHandOverServerTest, TakesOneFrameAndReadsNothingPastIt)
{
    const std::string link = "veltrano://oauth/microsoft?code=c&state=s";
    auto peer = send(handOverFrame(link) + handOverFrame(std::string("veltrano://second")));
    EXPECT_EQ(answerOf(*peer), QByteArray(1, kHandOverTaken));
    EXPECT_EQ(taken, (QList<std::optional<std::string>>{link}));
}

TEST_F(LinkHandOverServerTest, RefusesHostileFramesWithoutPassingThemOn)
{
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"wrong tag", "HTTP" + header(0).substr(4)},
        {"length over the bound", header(kMaxHandOverLinkBytes + 1) + "veltrano://"},
        {"other scheme", header(18) + "file:///etc/passwd"},
        {"invalid UTF-8", header(13) + "veltrano://\xC0\xAF"},
    };
    for (const auto &c : cases) {
        auto peer = send(c.bytes);
        EXPECT_EQ(answerOf(*peer), QByteArray(1, kHandOverRefused)) << c.name;
    }
    EXPECT_TRUE(taken.isEmpty());
}

// A sender that stalls inside its frame is cut off at the deadline without
// an answer; surplus connections are refused at once while the allowed ones
// are open, and served again once they are gone.
TEST_F(LinkHandOverServerTest, SlowAndSurplusConnectionsAreCutOff)
{
    std::vector<std::unique_ptr<QLocalSocket>> stalled;
    for (int i = 0; i < LinkHandOverServer::kMaxConnections; ++i)
        stalled.push_back(send(header(20) + "veltrano://"));
    ASSERT_TRUE(test::waitUntil([&] { return server.openConnections() == LinkHandOverServer::kMaxConnections; }));
    auto surplus = send(handOverFrame(std::string("veltrano://surplus")));
    EXPECT_EQ(answerOf(*surplus), QByteArray());

    for (auto &peer : stalled)
        EXPECT_EQ(answerOf(*peer), QByteArray()) << "cut off at the deadline";
    EXPECT_TRUE(test::waitUntil([&] { return server.openConnections() == 0; }));
    EXPECT_TRUE(taken.isEmpty());

    auto next = send(handOverFrame(std::string("veltrano://next")));
    EXPECT_EQ(answerOf(*next), QByteArray(1, kHandOverTaken));
    EXPECT_EQ(taken, (QList<std::optional<std::string>>{std::string("veltrano://next")}));
}

} // namespace
} // namespace veltrano::runner

// The header answers remembered per message: only complete ones, at most
// 512, the oldest inserted going first.

#include "mail/gateway/message_metadata.h"
#include "body_structure_text.h"

#include <gtest/gtest.h>

namespace veltrano::gateway {
namespace {

imap::FetchRecord answer(std::optional<quint32> uid, bool structure = true, std::optional<qint64> size = 100)
{
    imap::FetchRecord record;
    record.uid = uid;
    record.rfc822Size = size;
    if (structure)
        record.bodyStructure = std::make_shared<imap::BodyPart>(test_support::structureOf(test_support::leafText({})));
    return record;
}

QString key(int uid) { return messageKey(QStringLiteral("acct"), QStringLiteral("INBOX"), 42, uid); }

TEST(MessageMetadata, KeepsCompleteAnswersUpToTheLimitOldestInsertedFirstOut)
{
    MessageMetadataCache cache;
    cache.remember(key(1), answer(std::nullopt));
    cache.remember(key(2), answer(2, false));
    cache.remember(key(3), answer(3, true, std::nullopt));
    EXPECT_EQ(cache.size(), 0);

    for (int uid = 1; uid <= MessageMetadataCache::kMaxEntries; ++uid)
        cache.remember(key(uid), answer(uid));
    // A later answer for a kept message replaces it in place.
    cache.remember(key(1), answer(1, true, 555));
    EXPECT_EQ(cache.find(key(1))->rfc822Size, 555);
    cache.remember(key(513), answer(513));
    EXPECT_EQ(cache.size(), MessageMetadataCache::kMaxEntries);
    EXPECT_EQ(cache.find(key(1)), nullptr);
    ASSERT_NE(cache.find(key(2)), nullptr);
    EXPECT_EQ(cache.find(key(2))->uid, 2u);
    cache.clear();
    EXPECT_EQ(cache.find(key(2)), nullptr);
}

TEST(MessageMetadata, KeysTellAccountsFoldersValiditiesAndUidsApart)
{
    const QString keys[] = {
        messageKey("a", "INBOX", 1, 23), messageKey("b", "INBOX", 1, 23), messageKey("a", "Sent", 1, 23),
        messageKey("a", "INBOX", 12, 3), messageKey("a", "INBOX", 1, 2),
    };
    for (qsizetype i = 0; i < std::size(keys); ++i) {
        for (qsizetype j = i + 1; j < std::size(keys); ++j)
            EXPECT_NE(keys[i], keys[j]) << i << ' ' << j;
    }
}

} // namespace
} // namespace veltrano::gateway

// The remembered header records of Yahoo listings.

#include "mail/gateway/message_metadata.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace veltrano::gateway {
namespace {

// Checks MessageMetadataCache, which stores imap::FetchRecord entries under keys that metadataKey
// builds from account, folder, UIDVALIDITY and UID. record() builds a complete record with a UID,
// an RFC822 size and a text/plain body structure, and lets a test drop the size or the structure.
// key() fixes the account to acct and the folder to INBOX. The tests pin the 512-record bound with
// first-stored eviction, replacement in place, clearing, and the refusal of incomplete records.
imap::FetchRecord record(quint32 uid, qint64 size = 100, bool structure = true)
{
    imap::FetchRecord r;
    r.uid = uid;
    r.rfc822Size = size;
    if (structure) {
        auto part = std::make_shared<imap::BodyPart>();
        part->type = QStringLiteral("text");
        part->subtype = QStringLiteral("plain");
        r.bodyStructure = part;
    }
    return r;
}

QString key(quint32 uid, quint32 validity = 7) { return metadataKey(QStringLiteral("acct"), QStringLiteral("INBOX"), validity, uid); }

TEST(MessageMetadataCache, KeepsTheNewest512RecordsInFirstStoredOrder)
{
    MessageMetadataCache cache;
    QList<imap::FetchRecord> first;
    for (quint32 uid = 1; uid <= 512; ++uid)
        first.append(record(uid));
    cache.remember(QStringLiteral("acct"), QStringLiteral("INBOX"), 7, first);
    EXPECT_EQ(cache.size(), 512);

    // Storing a known key again replaces its record and keeps its place:
    // uid 1 is still the oldest.
    cache.remember(QStringLiteral("acct"), QStringLiteral("INBOX"), 7, {record(1, 555)});
    ASSERT_NE(cache.find(key(1)), nullptr);
    EXPECT_EQ(cache.find(key(1))->rfc822Size, 555);

    // The 513th evicts the first stored.
    cache.remember(QStringLiteral("acct"), QStringLiteral("INBOX"), 7, {record(513)});
    EXPECT_EQ(cache.size(), 512);
    EXPECT_EQ(cache.find(key(1)), nullptr);
    EXPECT_NE(cache.find(key(2)), nullptr);
    EXPECT_NE(cache.find(key(513)), nullptr);

    cache.clear();
    EXPECT_EQ(cache.size(), 0);
    EXPECT_EQ(cache.find(key(513)), nullptr);
}

TEST(MessageMetadataCache, RemembersOnlyCompleteRecordsUnderTheirFolderIncarnation)
{
    MessageMetadataCache cache;
    imap::FetchRecord noUid = record(9);
    noUid.uid.reset();
    cache.remember(QStringLiteral("acct"), QStringLiteral("INBOX"), 7,
                   {record(1), record(2, 0, false), noUid, [] {
                        imap::FetchRecord r = record(3);
                        r.rfc822Size.reset();
                        return r;
                    }()});
    EXPECT_EQ(cache.size(), 1);
    EXPECT_NE(cache.find(key(1)), nullptr);
    // Another UIDVALIDITY, account or folder is another message.
    EXPECT_EQ(cache.find(key(1, 8)), nullptr);
    EXPECT_EQ(cache.find(metadataKey(QStringLiteral("acct2"), QStringLiteral("INBOX"), 7, 1)), nullptr);
    EXPECT_EQ(cache.find(metadataKey(QStringLiteral("acct"), QStringLiteral("Sent"), 7, 1)), nullptr);
    // The key joins account, folder, UIDVALIDITY and UID with NUL characters, with the numbers in
    // decimal.
    EXPECT_EQ(metadataKey(QStringLiteral("a"), QStringLiteral("b"), 1, 2), QStringLiteral("a\u0000b\u0000" "1\u0000" "2"));
}

} // namespace
} // namespace veltrano::gateway

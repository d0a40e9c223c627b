#pragma once
// An offline mailbox cache in a temporary folder with in-memory secure
// storage and a manual clock, sample accounts and messages, and a connection
// of the test's own for looking at and tampering with the file.

#include "core/encoding.h"
#include "core/sqlite.h"
#include "data/vaults/mail_cache_vault.h"
#include "data/cache/mailbox_cache.h"
#include "data/cache/mailbox_cache_identity.h"
#include "data/cache/mailbox_snapshot_cipher.h"
#include "support/manual_clock.h"
#include "support/memory_secure_store.h"
#include "support/async_test.h"
#include "support/caught_failure.h"
#include "support/qt_printers.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace veltrano::test {

inline ClientAccount imapAccount(const QString &id = QStringLiteral("a"), qint64 port = 993)
{
    return ClientAccount({
        .id = id,
        .email = id + "@example.com",
        .username = id,
        .password = "secret",
        .imapHost = "imap.example.com",
        .smtpHost = "smtp.example.com",
        .imapPort = port,
        .smtpPort = 465,
    });
}

inline ClientAccount graphAccount(const QString &id = QStringLiteral("g"))
{
    return ClientAccount({
        .id = id,
        .email = id + "@example.com",
        .username = id,
        .authentication = MailAuthentication::oauth2,
        .oauthProvider = "microsoft_graph",
        .oauthAccessToken = "token",
    });
}

// A list entry of an IMAP folder: header only.
inline MailItem header(qint64 uid, const QString &folder = QStringLiteral("INBOX"), qint64 validity = 7)
{
    return MailItem({
        .uid = uid,
        .validity = validity,
        .folder = folder,
        .from = QStringLiteral("Sender %1").arg(uid),
        .email = "sender@example.com",
        .subject = QStringLiteral("Subject %1").arg(uid),
        .date = QDateTime::fromSecsSinceEpoch(1'700'000'000 + uid, Qt::UTC),
        .toAddresses = {"a@example.com"},
    });
}

// The same message with its body downloaded and prepared.
inline MailItem loaded(const MailItem &message, const QString &body,
                       const std::optional<QString> &formatted = QStringLiteral("{\"v\":3}"))
{
    return message.copyWith({
        .attachments = QList<MailAttachment>{MailAttachment("a.pdf", 10)},
        .body = body,
        .bodyLoaded = true,
        .formattedBody = formatted,
    });
}

inline MailItem graphMessage(const QString &graphId, const QString &folder = QStringLiteral("inbox-id"))
{
    return MailItem({.graphId = graphId, .folder = folder, .from = "Sender", .subject = "Graph " + graphId,
                     .date = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC)});
}

// One cache file with its secure storage and clock; tables of cases make a
// fresh one per case.
struct MailboxCacheRig {
    QString path() const { return _dir.filePath(QStringLiteral("mail-cache.db")); }
    MailCacheVault vault() { return MailCacheVault(secure); }
    QString &keySlot() { return secure.rawSlots()[QString::fromUtf16(MailCacheVault::kKey)]; }

    QCoro::Task<std::unique_ptr<MailboxCache>> startOpen() { return MailboxCache::open(path(), vault(), clock); }
    std::unique_ptr<MailboxCache> openCache() { return runTask(startOpen()); }
    // Opens `cache`, the cache most tests work on.
    MailboxCache &open()
    {
        cache = openCache();
        return *cache;
    }

    // A connection of the test's own.
    Database inspect()
    {
        Database db(path());
        db.setBusyTimeout(MailboxCacheStore::kBusyTimeoutMs);
        return db;
    }

    // The cipher of the stored key, to seal rows the cache did not write.
    MailboxSnapshotCipher snapshotCipher()
    {
        return MailboxSnapshotCipher(encoding::base64Decode(QStringView(keySlot())), RandomSource::secure());
    }

    QByteArray fileBytes() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir _dir;
    MemorySecureStore secure;
    ManualClock clock;
    std::unique_ptr<MailboxCache> cache;
};

class MailboxCacheFixture : public ::testing::Test, public MailboxCacheRig {};

} // namespace veltrano::test

#pragma once
// A drafts database in a temporary folder under a fixed test key, a manual
// clock and helpers to look at the file with a connection of the test's own.

#include "core/sqlite.h"
#include "data/drafts/draft_sealer.h"
#include "data/drafts/sqlite_draft_repository.h"
#include "support/manual_clock.h"
#include "support/async_test.h"
#include "support/caught_failure.h"
#include "support/qt_printers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace veltrano::test {

inline QByteArray testKey(char fill = 'k') { return QByteArray(32, fill); }

class DraftsFixture : public ::testing::Test {
protected:
    DraftsFixture() : cipher(testKey()), sealer(cipher) {}

    QString path() const { return _dir.filePath(QStringLiteral("veltrano.db")); }

    SqliteDraftRepository &open()
    {
        repository = std::make_unique<SqliteDraftRepository>(path(), cipher, clock);
        return *repository;
    }

    // A connection of the test's own, for looking at and tampering with rows.
    Database inspect()
    {
        Database db(path());
        db.setBusyTimeout(SqliteDraftRepository::busyTimeoutMs);
        return db;
    }

    QByteArray fileBytes() const
    {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Delivers the queued change events and counts them.
    int deliveredChanges()
    {
        QCoreApplication::sendPostedEvents();
        return _changes;
    }

    void countChanges(SqliteDraftRepository &repo)
    {
        QObject::connect(&repo.localChanges(), &LocalChangeEvents::changed, &repo.localChanges(), [this] { ++_changes; });
    }

    QTemporaryDir _dir;
    ManualClock clock{QDateTime(QDate(2025, 3, 1), QTime(9, 30, 5, 120), Qt::UTC)};
    LocalCipher cipher;
    DraftSealer sealer;
    std::unique_ptr<SqliteDraftRepository> repository;

private:
    int _changes = 0;
};

} // namespace veltrano::test

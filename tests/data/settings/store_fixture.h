#pragma once
// A settings store in a temporary folder, with a raw second connection for
// looking at (or tampering with) what is really on disk.

#include "core/json.h"
#include "core/sqlite.h"
#include "data/settings/client_store.h"
#include "data/local/local_cipher.h"
#include "support/failure_of.h"
#include "support/qt_printers.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace veltrano::test {

inline QByteArray storeKey() { return QByteArray(32, '\x5a'); }

inline json::Json parseJson(const char *text) { return json::parse(QByteArray(text)); }

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class StoreTest : public ::testing::Test {
protected:
    QString path() const { return _dir.filePath(QStringLiteral("client-data.db")); }

    std::unique_ptr<ClientStore> openStore(RandomSource &random = RandomSource::secure())
    {
        return std::make_unique<ClientStore>(path(), _cipher, Clock::system(), random);
    }

    // A second connection on the same file, as another process would have.
    Database raw() const
    {
        Database db(path());
        db.setBusyTimeout(5000);
        return db;
    }

    QString sealFor(const QString &table, const QString &key, const QString &column, const QString &plain) const
    {
        return _cipher.seal(sealedValueContext(QStringLiteral("settings"), table, key, column), plain);
    }

    // Nothing in the application writes conflict records; tests put them in
    // the way another device's sync would have.
    void insertConflict(const QString &id, const char *record) const
    {
        raw().run(QStringLiteral("INSERT INTO sync_conflicts (id, record) VALUES (?1, ?2)"), id,
                  sealFor(QStringLiteral("sync_conflicts"), id, QStringLiteral("record"), QString::fromUtf8(record)));
    }

    // Every row of every table, as stored: equal dumps mean nothing was
    // written (a rewritten sealed value differs by its fresh nonce).
    QStringList rawDump() const
    {
        QStringList rows;
        Database db = raw();
        for (const char *table : {"records", "changes", "sync_meta", "sync_conflicts", "local_encryption"}) {
            auto s = db.prepare(QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(QLatin1String(table)));
            while (s.step()) {
                QStringList columns;
                for (int i = 0; i < s.columnCount(); ++i) {
                    // These tables hold only integers and texts.
                    const SqlValue value = s.value(i);
                    const auto *number = std::get_if<std::int64_t>(&value);
                    const auto *text = std::get_if<QString>(&value);
                    columns << s.columnName(i) + QLatin1Char('=') +
                                   (number ? QString::number(*number) : text ? QLatin1Char('"') + *text : QString());
                }
                rows << QLatin1String(table) + QLatin1Char(' ') + columns.join(QLatin1Char(' '));
            }
        }
        return rows;
    }

    QTemporaryDir _dir;
    LocalCipher _cipher{storeKey()};
};

} // namespace veltrano::test

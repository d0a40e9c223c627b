#pragma once
// A data folder in a temporary directory, secure storage in memory, and
// helpers to look at what is on disk and in the key slots.

#include "core/encoding.h"
#include "core/sqlite.h"
#include "data/local/local_data.h"
#include "data/local/local_data_failures.h"
#include "support/manual_clock.h"
#include "support/memory_secure_store.h"
#include "support/async_test.h"
#include "support/caught_failure.h"
#include "support/folder_snapshot.h"
#include "support/qt_printers.h"
#include "data/gate/sync_operation_failures.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrano::test {

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The failure kinds of local data, for tables of expected outcomes.
enum class LocalFailure { None, KeyUnavailable, Corrupt, Busy, State, Other };

struct LocalOutcome {
    LocalFailure kind = LocalFailure::None;
    QString message;
    bool operator==(const LocalOutcome &) const = default;
};

inline void PrintTo(const LocalOutcome &outcome, std::ostream *out)
{
    static const char *const names[] = {"none", "key unavailable", "corrupt", "busy", "state", "other"};
    *out << names[int(outcome.kind)] << " \"" << outcome.message.toStdString() << '"';
}

template <typename F> LocalOutcome outcomeOf(F &&f)
{
    try {
        f();
    } catch (const LocalDataKeyUnavailable &e) {
        return {LocalFailure::KeyUnavailable, e.message()};
    } catch (const LocalDataCorrupt &e) {
        return {LocalFailure::Corrupt, e.message()};
    } catch (const SyncOperationBusy &e) {
        return {LocalFailure::Busy, e.message()};
    } catch (const StateError &e) {
        return {LocalFailure::State, e.message()};
    } catch (const Failure &e) {
        return {LocalFailure::Other, e.message()};
    }
    return {};
}

inline const QString keyUnavailable =
    QStringLiteral("The local encryption key is unavailable. Existing data has not been replaced.");
inline const QString keyMismatch =
    QStringLiteral("The local encryption key does not match. Existing data has not been replaced.");
inline const QString storageDamaged =
    QStringLiteral("Veltrano local storage is damaged. Existing files have not been replaced.");

class LocalDataTest : public ::testing::Test {
protected:
    // The data folder: one level below the temporary directory, so that
    // opening has a parent to create.
    QString folder() const { return _dir.filePath(QStringLiteral("support/Veltrano")); }
    QString file(const char *name) const { return QDir(folder()).filePath(QLatin1String(name)); }
    QString slot() const { return LocalData::keySlot(QDir(folder()).canonicalPath()); }

    LocalData open() { return runTask(LocalData::open(folder(), secureStore, clock)); }
    LocalOutcome openOutcome()
    {
        return outcomeOf([&] { open(); });
    }
    QString archive(LocalData::CopyCheckpoint checkpoint = {})
    {
        return runTask(LocalData::archiveUnreadableCopy(folder(), secureStore, clock, std::move(checkpoint)));
    }

    // The stored key of the folder, decoded, or empty when there is none.
    QByteArray storedKey(const QString &slotName)
    {
        const std::optional<QString> text = runTask(secureStore.read(slotName));
        return text ? encoding::base64Decode(QStringView(*text)) : QByteArray();
    }

    // Creates the local data once, with a draft in it, and closes it again.
    void createWithDraft(const QString &subject = QStringLiteral("kept"))
    {
        LocalData data = open();
        runTask(data.drafts().save(Draft(QStringLiteral("d1"), std::nullopt, 0, clock.now(), {.subject = subject})));
        data.settings().setSyncMeta(QStringLiteral("autoSync"), QStringLiteral("false"));
    }

    QTemporaryDir _dir;
    MemorySecureStore secureStore;
    ManualClock clock{QDateTime(QDate(2025, 6, 1), QTime(8, 15, 30, 42), Qt::UTC)};
};

} // namespace veltrano::test

#pragma once
// Fixtures of the sign-in tests: the OAuth fake (token and user-information
// endpoints), a pending-authorization record in a memory secure store, and
// a check that no secret of a sign-in reached the diagnostics log.

#include "../oauth/oauth_test_support.h"

#include "core/json.h"
#include "diagnostics/diagnostic_log.h"
#include "mail/oauth/secure_oauth_pending_authorization_store.h"
#include "support/memory_secure_store.h"
#include "support/async_test.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace veltrano::test {

inline const QString kPendingKey = QString::fromUtf16(SecureOAuthPendingAuthorizationStore::kMicrosoftKey);

// The fields of a record as its JSON object; tests change members before
// storing it.
inline json::Json pendingJson(const QString &state, const QString &verifier, qint64 createdAt)
{
    return json::Json{
        {"version", 1},
        {"accountId", "acct-1"},
        {"email", "ann@contoso.example"},
        {"displayName", "Ann Example"},
        {"state", state.toStdString()},
        {"codeVerifier", verifier.toStdString()},
        {"createdAtEpochSeconds", createdAt},
    };
}

inline void storePending(MemorySecureStore &store, const json::Json &record)
{
    store.rawSlots()[kPendingKey] = json::dumpText(record);
}

// Points the diagnostics log at a temporary folder for one test and reads
// it back.
class DiagnosticsCapture {
public:
    DiagnosticsCapture() { DiagnosticLog::setSupportFolder(_folder.path()); }
    ~DiagnosticsCapture() { DiagnosticLog::setSupportFolder(QString()); }

    // The lines written so far.
    QStringList lines() const
    {
        runTask(DiagnosticLog::flush());
        QFile file(DiagnosticLog::logFilePath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The event names and failure types, in order ("event" or "event:type").
    QStringList events() const
    {
        QStringList out;
        for (const QString &line : lines()) {
            const json::Json object = json::parse(line);
            QString entry = QString::fromStdString(object["event"].get<std::string>());
            if (object.contains("failureType"))
                entry += QLatin1Char(':') + QString::fromStdString(object["failureType"].get<std::string>());
            out << entry;
        }
        return out;
    }
    // None of `secrets` appears anywhere in the log.
    void expectFreeOf(const QStringList &secrets) const
    {
        const QString all = lines().join(QLatin1Char('\n'));
        for (const QString &secret : secrets)
            EXPECT_FALSE(all.contains(secret)) << "the log holds " << secret.toStdString();
    }

private:
    QTemporaryDir _folder;
};

} // namespace veltrano::test

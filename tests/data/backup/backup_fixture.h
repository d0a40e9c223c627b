/*
 * Shared fixtures for account backup tests: the expected failures built from the account_backup
 * messages, fixed accounts, identity and signature records, and an appearance object. Every value
 * is derived from its arguments, so calling a helper twice gives equal objects, and accounts made
 * from different indexes differ in id, address, name and credentials.
 */
#pragma once
// Accounts, records and content texts for account backup tests.

#include "core/json.h"
#include "data/backup/account_backup_failures.h"
#include "data/settings/client_record.h"
#include "domain/client_account.h"
#include "support/caught_failure.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QList>

#include <map>
#include <vector>

namespace veltrano::test {

// Each wraps the message the backup code uses in formatFailure, the form catchFailure's result is
// compared against.
inline CaughtFailure damaged() { return formatFailure(account_backup::damaged().message()); }
inline CaughtFailure notSupported() { return formatFailure(account_backup::notSupported().message()); }
inline CaughtFailure wrongPassphrase() { return formatFailure(account_backup::wrongPassphrase().message()); }
inline CaughtFailure notRestorable() { return formatFailure(account_backup::notRestorable().message()); }

inline json::Json parsed(const char *text) { return json::parse(QByteArray(text)); }

// A password account numbered i: id acct-i, matching address, name, username and password, and the
// same hosts and ports for every i.
inline ClientAccount backupAccount(int i)
{
    return ClientAccount({
        .id = QStringLiteral("acct-%1").arg(i),
        .email = QStringLiteral("user%1@example.com").arg(i),
        .name = QStringLiteral("User %1").arg(i),
        .username = QStringLiteral("user%1").arg(i),
        .password = QStringLiteral("secret-%1").arg(i),
        .imapHost = QStringLiteral("imap.example.com"),
        .smtpHost = QStringLiteral("smtp.example.com"),
        .imapPort = 993,
        .smtpPort = 465,
    });
}

// backupAccount(i) with one change.
template <typename Change> ClientAccount changedAccount(int i, Change change)
{
    // Takes a copy of the fields, applies the change and builds a new account from them.
    ClientAccount::Fields fields = backupAccount(i).fields();
    change(fields);
    return ClientAccount(fields);
}

// A second account that reuses the id of backupAccount(0).
inline ClientAccount duplicateOfFirstAccount()
{
    return changedAccount(1, [](ClientAccount::Fields &f) { f.id = QStringLiteral("acct-0"); });
}

// An OAuth account with provider, access token, refresh token and expiry set and no password.
// Content tests expect its refresh token to be written into the backup.
inline ClientAccount oauthAccount()
{
    return ClientAccount({
        .id = QStringLiteral("acct-g"),
        .email = QStringLiteral("ann@gmail.com"),
        .name = QStringLiteral("Ann"),
        .username = QStringLiteral("ann@gmail.com"),
        .imapHost = QStringLiteral("imap.gmail.com"),
        .smtpHost = QStringLiteral("smtp.gmail.com"),
        .imapPort = 993,
        .smtpPort = 465,
        .authentication = MailAuthentication::oauth2,
        .oauthProvider = QStringLiteral("google"),
        .oauthAccessToken = QStringLiteral("access"),
        .oauthRefreshToken = QStringLiteral("refresh"),
        .oauthExpiresAtEpochSeconds = 1'800'000'600,
    });
}

inline QList<ClientAccount> backupAccounts(int count)
{
    QList<ClientAccount> accounts;
    for (int i = 0; i < count; ++i)
        accounts.append(backupAccount(i));
    return accounts;
}

// The id is identity: followed by the account id, and the payload has only a name, the one key a
// read accepts for identities.
inline ClientRecord identityRecord(const QString &accountId, const QString &name)
{
    json::Json payload = json::Json::object();
    payload["name"] = json::fromQString(name);
    return {QStringLiteral("identity:") + accountId, QStringLiteral("identity"), payload};
}

// The id is signature: followed by the account id, and the payload holds only the text.
inline ClientRecord signatureRecord(const QString &accountId, const QString &text)
{
    json::Json payload = json::Json::object();
    payload["text"] = json::fromQString(text);
    return {QStringLiteral("signature:") + accountId, QStringLiteral("signature"), payload};
}

// The device settings and one per-account override, for acct-0.
inline json::Json appearancePart()
{
    return parsed(R"({"device":{"dark":true,"compact":false,"theme":"ocean","backgroundStrength":0.9},)"
                  R"("accounts":{"acct-0":{"mode":"device"}}})");
}

} // namespace veltrano::test

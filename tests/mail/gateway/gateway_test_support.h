#pragma once
// Fixtures shared by the gateway tests: accounts, a gateway that trusts the
// test CA with short limits, its own in-memory login policy on a manual
// clock, the diagnostics log in a temporary folder with its events as
// (event, failure type) pairs, and a catcher of the MailFailure a call ends
// with.

#include "domain/mail_failure.h"
#include "mail/gateway/mail_gateway.h"
#include "support/async_test.h"
#include "support/manual_clock.h"
#include "support/qt_printers.h"
#include "support/recorded_diagnostics.h"
#include "support/test_certificates.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>

namespace veltrano::gateway::test_support {

using namespace std::chrono_literals;

inline ClientAccount passwordAccount(const QString &host, quint16 port, bool startTls = false,
                                     const QString &user = QStringLiteral("alice"),
                                     const QString &password = QStringLiteral("secret"),
                                     const QString &id = QStringLiteral("acct-1"))
{
    ClientAccount::Fields fields;
    fields.id = id;
    fields.email = QStringLiteral("alice@example.com");
    fields.username = user;
    fields.password = password;
    fields.imapHost = host;
    fields.imapPort = port;
    fields.imapStartTls = startTls;
    fields.smtpHost = QStringLiteral("smtp.example.com");
    fields.smtpPort = 465;
    return ClientAccount(fields);
}

inline ClientAccount oauthAccount(const QString &host, quint16 port, const QString &provider, const QString &token,
                                  bool startTls = false, const QString &user = QStringLiteral("alice"))
{
    ClientAccount::Fields fields = passwordAccount(host, port, startTls, user, QString()).fields();
    fields.authentication = MailAuthentication::oauth2;
    fields.oauthProvider = provider;
    fields.oauthAccessToken = token;
    fields.oauthRefreshToken = QStringLiteral("refresh");
    return ClientAccount(fields);
}

inline ClientAccount withToken(const ClientAccount &account, const QString &token)
{
    ClientAccount::Fields fields = account.fields();
    fields.oauthAccessToken = token;
    return ClientAccount(fields);
}

// One diagnostics event: its name and failure type ("" when it has none).
struct Event {
    QString name;
    QString failureType;
    bool operator==(const Event &) const = default;
};

inline void PrintTo(const Event &event, std::ostream *out)
{
    *out << event.name.toStdString();
    if (!event.failureType.isEmpty())
        *out << '/' << event.failureType.toStdString();
}

// What a call ended with: the MailFailure's kind, sentence and flag.
struct Outcome {
    QString kind = QStringLiteral("(no failure)");
    QString sentence;
    bool transient = false;
    bool operator==(const Outcome &) const = default;
};

inline void PrintTo(const Outcome &outcome, std::ostream *out)
{
    *out << outcome.kind.toStdString() << " \"" << outcome.sentence.toStdString() << '"'
         << (outcome.transient ? " (transient)" : "");
}

template <typename T> Outcome outcomeOf(QCoro::Task<T> task)
{
    try {
        test::runTask(std::move(task), 20s);
    } catch (const MailSignInRejected &f) {
        return {QStringLiteral("MailSignInRejected"), f.message(), f.transient()};
    } catch (const MailSignInUnavailable &f) {
        return {QStringLiteral("MailSignInUnavailable"), f.message(), f.transient()};
    } catch (const ImapFormatFailure &f) {
        return {QStringLiteral("ImapFormatFailure"), f.message(), f.transient()};
    } catch (const MailMoveUncertain &f) {
        return {QStringLiteral("MailMoveUncertain"), f.message(), f.transient()};
    } catch (const MailFailure &f) {
        return {QStringLiteral("MailFailure"), f.message(), f.transient()};
    } catch (const FormatError &f) {
        return {QStringLiteral("FormatError"), f.message(), false};
    }
    return {};
}

inline const QString kGeneric = QStringLiteral("Mailbox operation failed. Check the server, login, TLS settings, and connection.");
inline const QString kRejected = QStringLiteral("The mail server refused this sign-in. Try again later; if it continues, "
                                                "check this account\u2019s sign-in settings.");
inline const QString kUnavailable = QStringLiteral("The mail service cannot accept a connection right now. Your account "
                                                   "is still saved. Please try again in a few minutes.");

inline Outcome generic() { return {QStringLiteral("MailFailure"), kGeneric, true}; }
inline Outcome formatFailure() { return {QStringLiteral("ImapFormatFailure"), kGeneric, true}; }
inline Outcome rejected() { return {QStringLiteral("MailSignInRejected"), kRejected, true}; }
inline Outcome unavailable() { return {QStringLiteral("MailSignInUnavailable"), kUnavailable, true}; }

class GatewayFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(_diagnostics.isValid()); }

    // Test-CA trust, short limits, this fixture's clock and login policy.
    MailGatewayOptions options(QSslConfiguration tls = test::TestCertificates::instance().clientConfiguration())
    {
        MailGatewayOptions o;
        o.tls = std::move(tls);
        o.stepTimeout = 5s;
        o.operationLimit = 5s;
        o.clock = &clock;
        o.loginPolicy = policy;
        return o;
    }

    // The events recorded so far, in order.
    QList<Event> events()
    {
        QList<Event> out;
        for (const QByteArray &line : _diagnostics.lines()) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            out.push_back({object.value(QLatin1String("event")).toString(),
                           object.value(QLatin1String("failureType")).toString()});
        }
        return out;
    }

    // The failure events recorded so far ("..._failure"), in order.
    QList<Event> failureEvents()
    {
        QList<Event> all = events();
        all.removeIf([](const Event &event) { return !event.name.endsWith(QLatin1String("_failure")); });
        return all;
    }

    // The raw log text, for checks that no secret reached it.
    QByteArray logText() { return _diagnostics.text(); }

    // Whether the login policy lets the account sign in now (no cooldown).
    bool policyAdmits(const ClientAccount &account)
    {
        try {
            test::runTask(policy->connect(account, []() -> QCoro::Task<void> { co_return; }));
            return true;
        } catch (const MailSignInUnavailable &) {
            return false;
        }
    }

    ManualClock clock;
    std::shared_ptr<ImapLoginPolicy> policy = std::make_shared<ImapLoginPolicy>(std::nullopt, clock);

private:
    test::RecordedDiagnostics _diagnostics;
};

} // namespace veltrano::gateway::test_support

#include "notifications/mail_wake.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QDateTime>

namespace veltrano::test {
namespace {

const QString monitor = QStringLiteral("monitor_0123456789");
const QString nonce = QStringLiteral("nonce-0123456789");

QVariantMap wake(QString version)
{
    return {{QStringLiteral("v"), version},
            {QStringLiteral("kind"), QStringLiteral("mail_changed")},
            {QStringLiteral("monitor"), monitor},
            {QStringLiteral("nonce"), nonce}};
}

QVariantMap with(QVariantMap data, const QString &key, const QVariant &value)
{
    if (value.isValid())
        data.insert(key, value);
    else
        data.remove(key);
    return data;
}

TEST(MailWake, VersionOneNamesTheMailboxOnlyVersionTwoTheMessage)
{
    MailNotificationSelection mailbox;
    mailbox.monitor = monitor;
    EXPECT_EQ(mailWake(wake(QStringLiteral("1"))), mailbox);
    // Version 1 ignores a uid and validity that came along.
    QVariantMap one = with(wake(QStringLiteral("1")), QStringLiteral("uid"), QStringLiteral("7"));
    one.insert(QStringLiteral("validity"), QStringLiteral("9"));
    EXPECT_EQ(mailWake(one), mailbox);

    QVariantMap two = with(wake(QStringLiteral("2")), QStringLiteral("uid"), QStringLiteral("4294967295"));
    two.insert(QStringLiteral("validity"), QStringLiteral("1"));
    MailNotificationSelection message = mailbox;
    message.uid = 4294967295u;
    message.uidValidity = 1;
    EXPECT_EQ(mailWake(two), message);
}

TEST(MailWake, EveryOtherShapeGivesNone)
{
    QVariantMap two = with(wake(QStringLiteral("2")), QStringLiteral("uid"), QStringLiteral("7"));
    two.insert(QStringLiteral("validity"), QStringLiteral("9"));
    ASSERT_TRUE(mailWake(two));

    const struct {
        const char *name;
        QVariantMap data;
    } cases[] = {
        {"empty", {}},
        {"version 3", with(two, QStringLiteral("v"), QStringLiteral("3"))},
        {"version as number", with(two, QStringLiteral("v"), 2)},
        {"other kind", with(two, QStringLiteral("kind"), QStringLiteral("mail_deleted"))},
        {"no kind", with(two, QStringLiteral("kind"), {})},
        {"no monitor", with(two, QStringLiteral("monitor"), {})},
        {"monitor of 15", with(two, QStringLiteral("monitor"), QString(15, u'm'))},
        {"monitor with a dot", with(two, QStringLiteral("monitor"), QStringLiteral("monitor.0123456789"))},
        {"nonce of 15", with(two, QStringLiteral("nonce"), QString(15, u'n'))},
        {"nonce of 65", with(two, QStringLiteral("nonce"), QString(65, u'n'))},
        {"nonce as bytes", with(two, QStringLiteral("nonce"), nonce.toUtf8())},
        {"no validity", with(two, QStringLiteral("validity"), {})},
        {"uid 0", with(two, QStringLiteral("uid"), QStringLiteral("0"))},
        {"uid 2^32", with(two, QStringLiteral("uid"), QStringLiteral("4294967296"))},
        {"uid with sign", with(two, QStringLiteral("uid"), QStringLiteral("+7"))},
        {"uid with space", with(two, QStringLiteral("uid"), QStringLiteral(" 7"))},
        {"uid as number", with(two, QStringLiteral("uid"), 7)},
        {"uid as list", with(two, QStringLiteral("uid"), QVariantList{QStringLiteral("7")})},
        {"validity as date", with(two, QStringLiteral("validity"), QDateTime::currentDateTimeUtc())},
    };
    for (const auto &c : cases)
        EXPECT_EQ(mailWake(c.data), std::nullopt) << c.name;
}

} // namespace
} // namespace veltrano::test

/*
 * Tests DiagnosticLog end to end. Recording only queues an event; flushing writes each event as
 * one JSON object per line into a log file under the support folder. Fields are sanitised and
 * bounded on the way, and an oversized log is cut to whole lines before new lines are appended.
 * The report and send calls build a text report and save it through file dialogs. The fixture
 * points the log at a temporary folder and a fixed manual clock, so every timestamp is the same
 * instant.
 */
#include "diagnostics/diagnostic_log.h"
#include "support/manual_clock.h"
#include "support/scripted_file_dialogs.h"
#include "support/async_test.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace veltrano {
namespace {

using Json = nlohmann::ordered_json;

// Each test gets its own temporary directory and a clock that nothing advances, so every event and
// the report header carry the same time.
class DiagnosticLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // If the temporary directory could not be made, stop before the log is pointed at an
        // unusable path.
        ASSERT_TRUE(_dir.isValid());
        DiagnosticLog::setSupportFolder(_dir.path());
        // The log is given a pointer to the fixture's clock, and TearDown sets it back to null
        // before the fixture and its clock are destroyed.
        DiagnosticLog::setClock(&_clock);
    }
    void TearDown() override
    {
        // Flush before clearing the folder, so events a test queued but never flushed are written
        // into this test's temporary folder.
        test::runTask(DiagnosticLog::flush());
        DiagnosticLog::setSupportFolder(QString());
        DiagnosticLog::setClock(nullptr);
    }

    // Reads the file as it is, without flushing, so a test can see that record alone wrote
    // nothing; a missing or unreadable file gives empty bytes.
    QByteArray logBytes() const
    {
        QFile file(DiagnosticLog::logFilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Flushes, then parses each line as its own JSON document; the empty piece after the final
    // newline is skipped. ordered_json keeps keys in file order, so dump() comparisons also check
    // field order.
    std::vector<Json> events()
    {
        test::runTask(DiagnosticLog::flush());
        std::vector<Json> parsed;
        for (const QByteArray &line : logBytes().split('\n')) {
            if (!line.isEmpty())
                parsed.push_back(Json::parse(line.toStdString()));
        }
        return parsed;
    }

    QTemporaryDir _dir;
    // The tests below expect this instant to be written as 2027-01-15T08:00:00.042Z, milliseconds
    // included.
    ManualClock _clock{QDateTime::fromMSecsSinceEpoch(1'800'000'000'042, Qt::UTC)};
};

TEST_F(DiagnosticLogTest, WritesSanitisedFieldsInTheirOrder)
{
    DiagnosticLog::record(QStringLiteral("imap_login_success"));
    DiagnosticLog::record(QStringLiteral("smtp_send_failure"),
                          {.providerHost = QStringLiteral("  SMTP.Example.COM\t"),
                           .port = 465,
                           .startTls = false,
                           .oauth = true,
                           .elapsedMilliseconds = 1234,
                           .failureType = QStringLiteral("mail_failure")});
    // Nothing has been flushed yet, so the file does not exist and logBytes returns empty bytes.
    EXPECT_EQ(logBytes(), QByteArray()) << "record does no I/O itself";

    const std::vector<Json> lines = events();
    ASSERT_EQ(lines.size(), 2u);
    // An event recorded without fields carries only time and event; unset optional fields are left
    // out entirely.
    EXPECT_EQ(lines[0].dump(), R"({"time":"2027-01-15T08:00:00.042Z","event":"imap_login_success"})");
    // The host is trimmed of surrounding whitespace and lower-cased, elapsedMilliseconds is
    // written under the key elapsedMs, and the keys follow a fixed order.
    EXPECT_EQ(lines[1].dump(),
              R"({"time":"2027-01-15T08:00:00.042Z","event":"smtp_send_failure","providerHost":"smtp.example.com",)"
              R"("port":465,"startTls":false,"oauth":true,"elapsedMs":1234,"failureType":"mail_failure"})");
    // Each record, including the last, is terminated by a newline.
    EXPECT_TRUE(logBytes().endsWith("}\n"));
}

TEST_F(DiagnosticLogTest, LabelsHostsPortsAndDurationsAreBounded)
{
    const QString longName = QString(100, QLatin1Char('e'));
    const QString longHost = QString(250, QLatin1Char('a')) + QStringLiteral(".com"); // 254 characters
    // The expected "a_b_c_ d.e-f" shows that '/', 'é' and the emoji each become one '_', while the
    // space, '.' and '-' are kept. Port 0 is dropped, -5 ms is raised to 0, and the 100-character
    // failure type is cut to 80.
    DiagnosticLog::record(QStringLiteral("a/b\u00e9c\U0001F600 d.e-f"),
                          {.port = 0, .elapsedMilliseconds = -5, .failureType = longName});
    // The 100-character event name is cut to 80. A host with ":993" becomes "invalid-host", port
    // 70000 is out of range and omitted, and 5,000,000 ms is capped at 3,600,000.
    DiagnosticLog::record(longName, {.providerHost = QStringLiteral("host:993"), .port = 70000,
                                     .elapsedMilliseconds = 5'000'000});
    // An underscore is not accepted in a host name, so this host is written as "invalid-host".
    DiagnosticLog::record(QStringLiteral("x"), {.providerHost = QStringLiteral("my_host.example")});
    // A rejected host does not take the port with it: 65535 is in range and still written.
    DiagnosticLog::record(QStringLiteral("x"), {.providerHost = longHost, .port = 65535});
    DiagnosticLog::record(QStringLiteral("x"), {.providerHost = longHost.mid(1), .port = 1});
    // A host of only spaces is written as "invalid-host" rather than being omitted.
    DiagnosticLog::record(QStringLiteral("x"), {.providerHost = QStringLiteral("   ")});

    const std::vector<Json> lines = events();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0]["event"], "a_b_c_ d.e-f");
    EXPECT_FALSE(lines[0].contains("port"));
    EXPECT_EQ(lines[0]["elapsedMs"], 0);
    EXPECT_EQ(lines[0]["failureType"], std::string(80, 'e'));
    EXPECT_EQ(lines[1]["event"], std::string(80, 'e'));
    EXPECT_EQ(lines[1]["providerHost"], "invalid-host");
    EXPECT_FALSE(lines[1].contains("port"));
    EXPECT_EQ(lines[1]["elapsedMs"], 3'600'000);
    EXPECT_EQ(lines[2]["providerHost"], "invalid-host");
    EXPECT_EQ(lines[3]["providerHost"], "invalid-host");
    EXPECT_EQ(lines[3]["port"], 65535);
    EXPECT_EQ(lines[4]["providerHost"], longHost.mid(1).toStdString()) << "253 characters are allowed";
    EXPECT_EQ(lines[4]["port"], 1);
    EXPECT_EQ(lines[5]["providerHost"], "invalid-host");
}

TEST_F(DiagnosticLogTest, EventsOfEveryKindCarryNoPersonalData)
{
    // What callers hold when they record: the account's address, user name
    // and tokens, sometimes a careless host text.
    const QString address = QStringLiteral("alice.smith@example.org");
    const QString token = QStringLiteral("ya29.SECRETtoken");
    // The hosts cover a plain name, a bare email address, a URL carrying user name and token, and
    // a name with a port.
    const QStringList hosts = {QStringLiteral("imap.example.org"), address,
                               QStringLiteral("https://alice.smith:") + token + QStringLiteral("@imap.example.org/"),
                               QStringLiteral("imap.example.org:993")};
    const QStringList kinds = {
        "imap_login_success", "imap_auth_response", "imap_connection_stage_failure", "oauth_imap_reauthorize",
        "imap_login_deferred", "imap_login_cooldown", "imap_password_method", "imap_session_resumed",
        "imap_read_failure", "imap_failure", "imap_read_raw_fallback", "imap_read_raw_format_stage",
        "imap_read_text_decode_failure", "imap_read_alternate_text_recovered", "imap_move_preflight_failure",
        "imap_move_uncertain", "imap_uid_copy_failed", "imap_uid_store_failed", "imap_uid_expunge_failed",
        "imap_uid_move_failed", "imap_move_preflight_retry", "smtp_setup_failure", "smtp_send_failure",
        "graph_mail_failure", "graph_mutation_response_too_large", "graph_mutation_transport_failure",
        "google_oauth_callback_received", "google_oauth_token_received", "google_oauth_identity_received",
        "google_oauth_failure", "imap_draft_target_unavailable", "imap_settings_step_failure",
        "background_mail_check", "notification_action_failure", "graph_alert_failure", "gmail_watch_failure",
        "imap_idle_authentication_failure", "provider_body_prefetch_paused", "message_open_complete",
        "message_open_unavailable", "message_body_unavailable", "message_body_ready",
    };
    // The index i runs through every record, so i++ % 8 cycles the types: 42 kinds times 4 hosts
    // make 168 records, and each type is used 21 times.
    const QStringList failureTypes = {"AUTHENTICATIONFAILED", "provider_cooldown", "sasl_plain", "transient",
                                      "token.invalid_grant", "folder_ambiguous", "http_401", "timeout"};
    int i = 0;
    for (const QString &kind : kinds) {
        for (const QString &host : hosts) {
            DiagnosticLog::record(kind, {.providerHost = host, .port = 993, .startTls = true, .oauth = true,
                                         .elapsedMilliseconds = 12, .failureType = failureTypes[i++ % 8]});
        }
    }
    const std::vector<Json> lines = events();
    // Every record is written, even those whose host was rejected.
    EXPECT_EQ(lines.size(), size_t(kinds.size() * hosts.size()));
    const QByteArray file = logBytes();
    // The search runs over the raw file, so a match in any field fails the test; "example.org:"
    // would catch a host kept together with its port.
    for (const char *secret : {"@", "alice", "smith", "SECRET", "example.org:", "https"})
        EXPECT_FALSE(file.contains(secret)) << secret;
}

TEST_F(DiagnosticLogTest, ALargeLogIsCutToWholeLinesBeforeTheAppend)
{
    QByteArray big;
    // Builds at least 200,000 bytes of JSON lines; the padding length follows n % 97, so lines
    // differ in length and each stays under 200 bytes.
    for (int n = 0; big.size() < 200'000; ++n)
        big += QStringLiteral("{\"n\":%1,\"pad\":\"%2\"}\n").arg(n).arg(QString(n % 97, QLatin1Char('p'))).toUtf8();
    // Nothing has been flushed yet, so the log's directory may not exist; create it so the
    // oversized file can be seeded.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(DiagnosticLog::logFilePath()).path()));
    QFile seed(DiagnosticLog::logFilePath());
    ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
    seed.write(big);
    seed.close();

    // The cut happens when this record is appended during the flush in events().
    DiagnosticLog::record(QStringLiteral("after_cut"));
    const std::vector<Json> lines = events();
    const QByteArray file = logBytes();
    // Searching from size - 2 skips the file's final newline, so kept is everything before the
    // appended "after_cut" line.
    const QByteArray kept = file.left(file.lastIndexOf('\n', file.size() - 2) + 1);
    // Kept is below kKeepBytes but within 200 bytes of it; since each seeded line is shorter than
    // that, only the partly cut first line is lost.
    EXPECT_LT(kept.size(), DiagnosticLog::kKeepBytes);
    EXPECT_TRUE(big.endsWith(kept)) << "the kept part is the end of the old log";
    // The byte just before the kept part in the old log is a newline, so the kept part starts at a
    // whole line.
    EXPECT_EQ(big.at(big.size() - kept.size() - 1), '\n') << "the kept part begins at a line start";
    EXPECT_EQ(lines.back()["event"], "after_cut");
    EXPECT_GT(kept.size(), DiagnosticLog::kKeepBytes - 200) << "only the partial first line is dropped";

    // A small log is left alone.
    DiagnosticLog::record(QStringLiteral("again"));
    // The log is now under the limit, so the next append leaves the earlier content as an
    // unchanged prefix.
    EXPECT_TRUE(QString::fromUtf8(logBytes()).startsWith(QString::fromUtf8(kept)));
}

TEST_F(DiagnosticLogTest, AppendsStayInOrderAcrossThreadsAndSurviveFailures)
{
    // An unusable folder loses events without failing the caller.
    QFile blocker(_dir.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    DiagnosticLog::setSupportFolder(blocker.fileName());
    DiagnosticLog::record(QStringLiteral("lost"));
    // The flush still completes and record does not fail the caller; the final count of 51 shows
    // "lost" was dropped rather than written later.
    test::runTask(DiagnosticLog::flush());
    DiagnosticLog::setSupportFolder(_dir.path());

    for (int n = 0; n < 50; ++n)
        DiagnosticLog::record(QStringLiteral("main_%1").arg(n));
    // The worker records after the 50 main-thread events, and wait() joins it before the flush, so
    // its event is expected last.
    QThread *worker = QThread::create([] { DiagnosticLog::record(QStringLiteral("from_worker")); });
    worker->start();
    ASSERT_TRUE(worker->wait(5000));
    delete worker;

    const std::vector<Json> lines = events();
    ASSERT_EQ(lines.size(), 51u);
    for (int n = 0; n < 50; ++n)
        EXPECT_EQ(lines[n]["event"], QStringLiteral("main_%1").arg(n).toStdString());
    EXPECT_EQ(lines[50]["event"], "from_worker");
}

TEST_F(DiagnosticLogTest, ReportAndSend)
{
    // With no events, the report is ten lines long and ends with a blank line, the "Recent
    // events:" heading and a placeholder sentence.
    const QString empty = test::runTask(DiagnosticLog::report());
    const QStringList lines = empty.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 10);
    EXPECT_EQ(lines[0], QStringLiteral("Veltrano diagnostic report"));
    // The creation time comes from the manual clock, in the same format as the event timestamps.
    EXPECT_EQ(lines[1], QStringLiteral("Created: 2027-01-15T08:00:00.042Z"));
    EXPECT_EQ(lines[2], QStringLiteral("App: " VELTRANO_VERSION_TEXT));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("Platform: ")));
    EXPECT_TRUE(lines[4].startsWith(QStringLiteral("OS version: ")));
    EXPECT_EQ(lines[5], QString());
    EXPECT_TRUE(empty.endsWith(QStringLiteral("\n\nRecent events:\n(No diagnostic events recorded yet.)")));

    DiagnosticLog::record(QStringLiteral("message_open_complete"), {.elapsedMilliseconds = 7});
    const QString full = test::runTask(DiagnosticLog::report());
    // Recent events are copied as their raw JSON log lines beneath the heading.
    EXPECT_TRUE(full.endsWith(QStringLiteral(
        "Recent events:\n{\"time\":\"2027-01-15T08:00:00.042Z\",\"event\":\"message_open_complete\",\"elapsedMs\":7}")))
        << full.toStdString();

    // The first send is given a location and returns true; after cancel() the second returns
    // false. Both calls still open a dialog, so two are recorded.
    ScriptedFileDialogs dialogs;
    dialogs.chooseLocation(QStringLiteral("/somewhere/report.txt"));
    EXPECT_TRUE(test::runTask(DiagnosticLog::send(dialogs)));
    dialogs.cancel();
    EXPECT_FALSE(test::runTask(DiagnosticLog::send(dialogs)));
    ASSERT_EQ(dialogs.shown().size(), 2);
    EXPECT_EQ(dialogs.shown()[0].title, QStringLiteral("Save attachment"));
    EXPECT_EQ(dialogs.shown()[0].suggestedName, QStringLiteral("Veltrano-diagnostic-report.txt"));
    // The saved bytes equal the report made above, because no event was added and the clock has
    // not moved since.
    EXPECT_EQ(dialogs.shown()[0].bytes, full.toUtf8());
}

} // namespace
} // namespace veltrano

// The about screen's actions: the report question and its outcomes, source
// archives saved only after their SHA-256 matches (also past the 10 MiB
// attachment cap), the links, and the notices filter.

#include "ui/about/about_state.h"
#include "ui/about/notices_state.h"

#include "core/crypto.h"
#include "core/errors.h"
#include "mail/content/web_link_launcher.h"
#include "support/async_test.h"
#include "support/qt_printers.h"
#include "support/scripted_confirm_dialogs.h"
#include "support/scripted_file_dialogs.h"
#include "support/scripted_url_opener.h"
#include "ui/theme/app_assets.h"

#include <QFile>
#include <QHash>

#include <gtest/gtest.h>

#include <stdexcept>

namespace veltrano::about::test {
namespace {

using veltrano::test::runTask;
using veltrano::test::waitUntil;

// Lower-case hex of the SHA-256, the form the exporter accepts (see the upper-case case below).
QString hexOf(const QByteArray &bytes) { return QString::fromLatin1(crypto::sha256(bytes).toHex()); }

// Builds the sources.json array by plain substitution, so test values must not contain quotes or
// backslashes.
QByteArray sourcesJson(const QList<SourceArchive> &list)
{
    QStringList rows;
    for (const SourceArchive &s : list)
        rows << QStringLiteral(R"({"name":"%1","version":"%2","url":"%3","asset":"%4","sha256":"%5"})")
                    .arg(s.name, s.version, s.url, s.asset, s.sha256);
    return (QStringLiteral("[") + rows.join(QLatin1Char(',')) + QStringLiteral("]")).toUtf8();
}

class About : public ::testing::Test {
protected:
    // Builds a state from the fixture: its assets come from files, and reports go through the
    // scripted dialogs.
    std::unique_ptr<AboutState> open(std::optional<QString> supportAddress = std::nullopt)
    {
        auto state = std::make_unique<AboutState>(AboutInputs{
            .assets = [this](QString path) -> std::optional<QByteArray> {
                // A path missing from files reads as absent, not as empty bytes.
                if (!files.contains(path))
                    return std::nullopt;
                return files.value(path);
            },
            .exporter = AttachmentExporter::attachment(dialogs),
            .confirms = confirms,
            .launcher = &launcher,
            .saveReport = [this]() -> QCoro::Task<bool> {
                // Counted before the failure throws, so a failed attempt still counts.
                ++reports;
                if (reportFailure)
                    throw std::runtime_error("disk full");
                auto saving = dialogs.saveFile(QStringLiteral("Save attachment"),
                                               QStringLiteral("Veltrano-diagnostic-report.txt"), QByteArray("report"));
                co_return (co_await std::move(saving)).has_value();
            },
            .supportAddress = supportAddress.value_or(QString::fromUtf8(ui::ProductLinks::supportAddress)),
        });
        return state;
    }
    // Ships one archive under its recorded hash and rewrites sources.json. For example, the name
    // "good" gets the asset "assets/third_party/good.tar.gz" and version 1.2.
    void ship(const QString &name, const QByteArray &archive, const QString &recorded)
    {
        const QString asset = QStringLiteral("assets/third_party/") + name + QStringLiteral(".tar.gz");
        files.insert(asset, archive);
        entries.append({name, QStringLiteral("1.2"), QStringLiteral("https://example.org/") + name, asset, recorded});
        // Rewritten each time, so the list holds every entry shipped so far.
        files.insert(QStringLiteral("assets/third_party/sources.json"), sourcesJson(entries));
    }

    QHash<QString, QByteArray> files;
    QList<SourceArchive> entries;
    ScriptedFileDialogs dialogs;
    ScriptedConfirmDialogs confirms;
    veltrano::test::ScriptedUrlOpener opener;
    content::WebLinkLauncher launcher{opener};
    int reports = 0;
    bool reportFailure = false;
};

TEST_F(About, VersionAndCreditTexts)
{
    // "0.76.116+252" gives version 0.76.116 and build 252; "0.76" has no build part and gives the
    // fallback text.
    EXPECT_EQ(AboutState::versionLine(QStringLiteral("0.76.116+252")), "Version 0.76.116 (build 252)");
    EXPECT_EQ(AboutState::versionLine(QStringLiteral("0.76")), "Version information unavailable");
    EXPECT_TRUE(AboutState::soundCredit().startsWith(QStringLiteral("\u201C")));
    EXPECT_TRUE(AboutState::soundCredit().endsWith(QStringLiteral(" \u00B7 CC BY 4.0")));
    EXPECT_FALSE(open()->helpHost().isEmpty());
}

// The credited sound exists: the chime ships inside the library as a short
// 16-bit PCM wave file.
TEST_F(About, TheCreditedChimeShipsWithTheApplication)
{
    QFile chime(QString::fromLatin1(AppAssets::notificationSoundPath));
    ASSERT_TRUE(chime.open(QIODevice::ReadOnly));
    const QByteArray bytes = chime.readAll();
    // Forty-four bytes are the canonical WAV header that the offsets below read.
    ASSERT_GE(bytes.size(), 44);
    EXPECT_EQ(bytes.left(4), "RIFF");
    EXPECT_EQ(bytes.mid(8, 8), "WAVEfmt ");
    // WAV header fields are little-endian; u32 joins two u16 reads.
    const auto u16 = [&](int at) { return quint16(quint8(bytes[at]) | quint8(bytes[at + 1]) << 8); };
    const auto u32 = [&](int at) { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
    EXPECT_EQ(u16(20), 1) << "PCM";
    EXPECT_EQ(u16(34), 16) << "bits per sample";
    // Data bytes divided by the byte rate at offset 28. For example, 16-bit mono at 44,100 Hz is
    // 88,200 bytes per second, so 44,100 data bytes last 0.5 s.
    const double seconds = double(bytes.size() - 44) / u32(28);
    EXPECT_GT(seconds, 0.2);
    EXPECT_LT(seconds, 2.0);
}

TEST_F(About, DiagnosticReport)
{
    auto state = open();
    // Cancelling the question changes nothing.
    confirms.answer(false);
    runTask(state->sendDiagnostics());
    // A declined question never calls the report saver.
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(state->statusMessage(), std::nullopt);
    EXPECT_EQ(confirms.asked().front().confirmLabel, "Save report");
    EXPECT_TRUE(confirms.asked().front().content.endsWith(
        QStringLiteral("The report leaves out passwords, addresses, subjects, and message contents.")));

    confirms.answer(true);
    dialogs.cancel();
    runTask(state->sendDiagnostics());
    EXPECT_EQ(state->statusMessage(), "Diagnostic report canceled.");

    confirms.answer(true);
    dialogs.chooseLocation(QStringLiteral("/tmp/r.txt"));
    runTask(state->sendDiagnostics());
    EXPECT_TRUE(state->statusMessage()->startsWith(QStringLiteral("Report saved. Attach it to an email to ")));

    confirms.answer(true);
    reportFailure = true;
    // The saver throws; the state turns the exception into a status and leaves busy.
    runTask(state->sendDiagnostics());
    EXPECT_EQ(state->statusMessage(), "Could not create the diagnostic report.");
    EXPECT_FALSE(state->busy());
}

// The report's instructions name the build's support address, and without
// one the user's own support contact: never an address nobody reads.
TEST_F(About, TheReportGoesToTheBuildsSupportAddressOrTheUsersOwnContact)
{
    struct Case {
        QString support;
        QString recipient;
    };
    // With an empty support address, the text falls back to the user's support contact.
    const std::vector<Case> cases = {
        {QStringLiteral("help@example.org"), QStringLiteral("help@example.org")},
        {QString(), QStringLiteral("your support contact")},
    };
    for (const Case &c : cases) {
        auto state = open(c.support);
        confirms.answer(true);
        dialogs.chooseLocation(QStringLiteral("/tmp/r.txt"));
        runTask(state->sendDiagnostics());
        EXPECT_TRUE(confirms.asked().back().content.contains(
            QStringLiteral("Save the diagnostic report, then attach it to an email to ") + c.recipient
            + QStringLiteral(". The report leaves out")))
            << confirms.asked().back().content.toStdString();
        EXPECT_EQ(state->statusMessage(), QStringLiteral("Report saved. Attach it to an email to ") + c.recipient
                                              + QStringLiteral("."));
    }
    // The default build names no support address.
    if (*ui::ProductLinks::supportAddress != '\0')
        GTEST_SKIP() << "this build names a support address";
    // open() without an argument takes the build's address.
    auto state = open();
    confirms.answer(false);
    runTask(state->sendDiagnostics());
    EXPECT_TRUE(confirms.asked().back().content.contains(QStringLiteral("to your support contact.")));
}

TEST_F(About, BusyWhileAReportIsSaved)
{
    auto state = open();
    // Started but not awaited, so busy can be read while the question is open.
    auto sending = state->sendDiagnostics();
    ASSERT_TRUE(waitUntil([&] { return confirms.waiting(); }));
    EXPECT_FALSE(state->busy()) << "not busy while only the question is open";
    confirms.answer(true);
    dialogs.cancel();
    runTask(std::move(sending));
    EXPECT_FALSE(state->busy());
}

TEST_F(About, SourceArchivesAreCheckedBeforeSaving)
{
    const QByteArray good("archive bytes");
    // One byte over the attachment cap.
    const QByteArray big(AttachmentExporter::kMaxBytes + 1, 'z');
    ship(QStringLiteral("good"), good, hexOf(good));
    ship(QStringLiteral("tampered"), QByteArray("changed bytes"), hexOf(good));
    // Same bytes, but an upper-case hash: the comparison is case-sensitive, so this entry fails.
    ship(QStringLiteral("upper"), good, hexOf(good).toUpper());
    ship(QStringLiteral("big"), big, hexOf(big));
    // Its asset path has no file, so reading it gives nothing.
    entries.append({QStringLiteral("missing"), QStringLiteral("1"), QString(), QStringLiteral("assets/none"),
                    hexOf(good)});
    files.insert(QStringLiteral("assets/third_party/sources.json"), sourcesJson(entries));
    auto state = open();
    ASSERT_TRUE(state->sources());
    ASSERT_EQ(state->sources()->size(), 5);

    const QString failed = QStringLiteral("Could not save this source archive. Please try again.");
    // Indexes 1, 2 and 4 are the tampered, upper-case and missing entries; each fails before any
    // dialog is shown.
    for (const int index : {1, 2, 4}) {
        runTask(state->exportSource(state->sources()->at(index)));
        EXPECT_EQ(state->statusMessage(), failed) << index;
    }
    EXPECT_TRUE(dialogs.shown().isEmpty()) << "nothing unchecked reaches the exporter";

    dialogs.chooseLocation(QStringLiteral("/tmp/good"));
    runTask(state->exportSource(state->sources()->at(0)));
    EXPECT_EQ(state->statusMessage(), "Source archive saved.");
    ASSERT_EQ(dialogs.shown().size(), 1);
    EXPECT_EQ(dialogs.shown()[0].title, "Save attachment");
    // The suggested name is name-version-source.tar.gz.
    EXPECT_EQ(dialogs.shown()[0].suggestedName, "good-1.2-source.tar.gz");
    EXPECT_EQ(dialogs.shown()[0].bytes, good);

    // Larger than any attachment may be, and still saved.
    dialogs.chooseLocation(QStringLiteral("/tmp/big"));
    // Index 3, the oversized archive, passes its hash check and is saved whole despite the cap.
    runTask(state->exportSource(state->sources()->at(3)));
    EXPECT_EQ(state->statusMessage(), "Source archive saved.");
    EXPECT_EQ(dialogs.shown().back().bytes.size(), big.size());

    dialogs.cancel();
    runTask(state->exportSource(state->sources()->at(0)));
    EXPECT_EQ(state->statusMessage(), "Save canceled.");
    EXPECT_FALSE(state->busy());
}

TEST_F(About, UnreadableSourceListShowsItsTextOnly)
{
    // Unparsable text, an object instead of an array, and a non-string name all fail.
    for (const QByteArray json : {QByteArray("{"), QByteArray("{}"), QByteArray(R"([{"name":1}])")}) {
        files.insert(QStringLiteral("assets/third_party/sources.json"), json);
        EXPECT_TRUE(open()->sourcesFailed()) << json.constData();
    }
    files.clear();
    EXPECT_TRUE(open()->sourcesFailed());
    // An empty array decodes and is not a failure.
    files.insert(QStringLiteral("assets/third_party/sources.json"), "[]");
    EXPECT_FALSE(open()->sourcesFailed());
}

TEST_F(About, LinksThatDoNotOpenSetTheStatus)
{
    auto state = open();
    // The scripted opener succeeds by default, so no status is set.
    state->openHelp();
    EXPECT_EQ(state->statusMessage(), std::nullopt);
    opener.answer = false;
    state->openHelp();
    EXPECT_EQ(state->statusMessage(), "The Veltrano help site could not be opened.");
    // An opener that throws sets the credit link's own status text.
    opener.raise = true;
    state->openSoundCredit();
    EXPECT_EQ(state->statusMessage(), "The notification sound credit could not be opened.");
}

TEST_F(About, NoticesFilter)
{
    files.insert(QStringLiteral("assets/third_party/notices.json"),
                 R"({"packages":[{"name":"QCoro","version":"0.10","license":"MIT ..."},
                                 {"name":"SQLite","version":"3.40","license":"Public domain"},
                                 {"name":"GMime","version":"3.2","license":"LGPL"}]})");
    NoticesState notices(open()->assets());
    ASSERT_FALSE(notices.failed());
    EXPECT_EQ(notices.visible().size(), 3);
    // The query is trimmed; a blank query shows all packages.
    notices.setQuery(QStringLiteral("   "));
    EXPECT_EQ(notices.visible().size(), 3) << "spaces only show every package";
    // " sql " becomes "sql" and matches "SQLite", so matching ignores case.
    notices.setQuery(QStringLiteral(" sql "));
    ASSERT_EQ(notices.visible().size(), 1);
    EXPECT_EQ(notices.visible()[0].name, "SQLite");
    notices.setQuery(QStringLiteral("nothing like it"));
    EXPECT_TRUE(notices.visible().isEmpty());

    // A package without a version and a licence makes the notices fail to load.
    files.insert(QStringLiteral("assets/third_party/notices.json"), R"({"packages":[{"name":"x"}]})");
    EXPECT_TRUE(NoticesState(open()->assets()).failed());
}

TEST_F(About, TheBuiltInListsDecode)
{
    const AssetBundle assets = builtInAssets();
    const std::optional<QByteArray> sources = assets(QStringLiteral("assets/third_party/sources.json"));
    ASSERT_TRUE(sources);
    // Each built-in archive must exist and match its recorded lower-case SHA-256.
    for (const SourceArchive &entry : readSources(*sources)) {
        const std::optional<QByteArray> archive = assets(entry.asset);
        ASSERT_TRUE(archive) << entry.asset.toStdString();
        EXPECT_EQ(hexOf(*archive), entry.sha256);
    }
    NoticesState notices(assets);
    EXPECT_FALSE(notices.failed());
    EXPECT_FALSE(notices.visible().isEmpty());
}

} // namespace
} // namespace veltrano::about::test

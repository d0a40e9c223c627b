// Provider-draft sync passes of two devices against the Dovecot fixture, as
// the number of mirrored drafts grows from 25 to 200. Device A writes the
// drafts and its first pass enrols and uploads them; device B's first pass
// adopts them; then a quiet pass on B (nothing changed) shows the steady
// cost that every 300 s job pays: every single head is downloaded and
// verified again.
//
// At most 100 drafts are live at once, so beyond 100 the older drafts were
// mirrored, adopted and deleted on both devices before the measured passes:
// at 200, both route tables hold 100 deleted routes besides the 100 new
// drafts, and the provider's history holds all 200. Figures per draft
// divide by all mirrored drafts, since every pass reads the history of
// each.
//
// For each pass the IMAP commands the server saw and the wall time are
// printed per draft, then the ratio of the largest size to the smallest for
// each; linear work keeps every ratio near 1 (the goal is at most 1.5).
//
//   provider_draft_sync_bench [rounds [sizes...]]   (default 3; 25 50 100 200)
#include "data/local/local_cipher.h"
#include "data/drafts/sqlite_draft_repository.h"
#include "mail/gateway/mail_gateway.h"
#include "support/async_test.h"
#include "support/bench_timing.h"
#include "support/dovecot_server.h"
#include "support/test_certificates.h"
#include "sync/provider_drafts/provider_draft_sync.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using namespace veltrano;

namespace {

constexpr int liveLimit = 100;
constexpr double goal = 1.5;

struct Device {
    QTemporaryDir folder;
    std::unique_ptr<SqliteDraftRepository> drafts;
    std::unique_ptr<gateway::MailGateway> gateway;
};

ClientAccount accountOf(const test::DovecotServer &server)
{
    ClientAccount::Fields fields;
    fields.id = QStringLiteral("acct-1");
    fields.email = QStringLiteral("alice@example.com");
    fields.username = QStringLiteral("alice");
    fields.password = QStringLiteral("secret");
    fields.imapHost = server.host();
    fields.imapPort = server.implicitTlsPort();
    fields.smtpHost = server.host();
    fields.smtpPort = 465;
    return ClientAccount(fields);
}

struct Measure {
    double ms = 0;
    double commands = 0;
};

struct Row {
    Measure enrol; // A's first pass
    Measure adopt; // B's first pass
    Measure quiet; // B's pass with nothing new
};

// The server writes its command log itself: wait until it stops growing.
qsizetype settledCommands(const test::DovecotServer &server)
{
    qsizetype seen = server.commandsSeen().size();
    for (int i = 0; i < 100; ++i) {
        QThread::msleep(30);
        const qsizetype now = server.commandsSeen().size();
        if (now == seen)
            break;
        seen = now;
    }
    return seen;
}

ProviderDraftSyncResult pass(Device &device, const ClientAccount &account)
{
    ProviderDraftSync sync(*device.drafts, *device.gateway, true);
    return test::runTask(sync.synchronize(account), 600s);
}

Measure timedPass(test::DovecotServer &server, Device &device, const ClientAccount &account)
{
    const qsizetype before = settledCommands(server);
    Measure m;
    m.ms = test::elapsedMs([&] { pass(device, account); });
    m.commands = double(settledCommands(server) - before);
    return m;
}

void writeDrafts(Device &device, const ClientAccount &account, int first, int count)
{
    for (int i = first; i < first + count; ++i)
        test::runTask(device.drafts->save(Draft(QStringLiteral("draft-%1").arg(i), account.draftMailbox(), 0,
                                                QDateTime(),
                                                {.to = "bob@example.org", .subject = QStringLiteral("Plan %1").arg(i),
                                                 .body = QStringLiteral("Some words for draft %1.\n").arg(i).repeated(20)})));
}

// Drafts mirrored on both devices and then deleted everywhere: their routes
// stay as tombstones, as they do after a user's drafts were sent or deleted.
void mirrorAndDelete(Device &a, Device &b, const ClientAccount &account, int first, int count)
{
    writeDrafts(a, account, first, count);
    pass(a, account);
    pass(b, account);
    for (int i = first; i < first + count; ++i)
        test::runTask(a.drafts->deleteProviderDraft(QStringLiteral("draft-%1").arg(i), 1));
    // A pass uploads a bounded number of edits; the rest wait for the next.
    for (int guard = 0; guard < 50 && pass(a, account).queuedEdits > 0; ++guard) {
    }
    pass(a, account);
    pass(b, account);
}

Row runOnce(int drafts, const LocalCipher &cipher)
{
    test::DovecotServer::Options options;
    options.logCommands = true;
    test::DovecotServer server(options);
    const ClientAccount account = accountOf(server);
    gateway::MailGatewayOptions gatewayOptions;
    gatewayOptions.tls = test::TestCertificates::instance().clientConfiguration();
    gatewayOptions.operationLimit = 120s;
    Device a;
    Device b;
    for (Device *device : {&a, &b}) {
        device->drafts = std::make_unique<SqliteDraftRepository>(device->folder.filePath("veltrano.db"), cipher);
        device->gateway = std::make_unique<gateway::MailGateway>(gateway::AccountResolver{}, gatewayOptions);
    }
    int first = 0;
    while (drafts - first > liveLimit) {
        const int count = std::min(liveLimit, drafts - first - liveLimit);
        mirrorAndDelete(a, b, account, first, count);
        first += count;
    }
    writeDrafts(a, account, first, drafts - first);
    Row row;
    row.enrol = timedPass(server, a, account);
    row.adopt = timedPass(server, b, account);
    row.quiet = timedPass(server, b, account);
    return row;
}

Measure medianOf(const std::vector<Measure> &values, int perDraft)
{
    std::vector<double> ms;
    std::vector<double> commands;
    for (const Measure &m : values) {
        ms.push_back(m.ms / perDraft);
        commands.push_back(m.commands / perDraft);
    }
    return {test::median(ms), test::median(commands)};
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

std::string cell(const Measure &m)
{
    char text[48];
    std::snprintf(text, sizeof text, "%6.2f cmd %7.2f ms", m.commands, m.ms);
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!test::DovecotServer::isInstalled()) {
        std::printf("provider_draft_sync_bench: dovecot is not installed; skipped\n");
        return 0;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i)
        sizes.push_back(std::max(1, std::atoi(argv[i])));
    if (sizes.empty())
        sizes = {25, 50, 100, 200};
    const LocalCipher cipher(QByteArray(32, 'k'));
    std::printf("Provider-draft sync passes, two devices on Dovecot, per draft, median of %d rounds\n", rounds);
    std::printf("  %6s %5s | %-22s | %-22s | %-22s | %s\n", "drafts", "new", "A: enrol + upload", "B: adopt",
                "B: quiet pass", "load (1/5/15 min)");
    std::vector<Row> rows;
    for (const int drafts : sizes) {
        const int fresh = std::min(drafts, liveLimit);
        std::vector<Measure> enrol, adopt, quiet;
        for (int r = 0; r < rounds; ++r) {
            const Row row = runOnce(drafts, cipher);
            enrol.push_back(row.enrol);
            adopt.push_back(row.adopt);
            quiet.push_back(row.quiet);
        }
        rows.push_back({medianOf(enrol, drafts), medianOf(adopt, drafts), medianOf(quiet, drafts)});
        const Row &row = rows.back();
        std::printf("  %6d %5d | %s | %s | %s | %s\n", drafts, fresh, cell(row.enrol).c_str(), cell(row.adopt).c_str(),
                    cell(row.quiet).c_str(), qPrintable(loadAverage()));
        std::fflush(stdout);
    }
    if (rows.size() < 2)
        return 0;
    const Row &small = rows.front();
    const Row &large = rows.back();
    const auto ratio = [](const char *name, const Measure &big, const Measure &base) {
        const double commands = big.commands / base.commands;
        const double ms = big.ms / base.ms;
        std::printf("  %-18s commands x%.2f  time x%.2f  %s\n", name, commands, ms,
                    commands <= goal && ms <= goal ? "within the goal" : "OVER the goal");
    };
    std::printf("Per draft, %d vs %d drafts (goal: at most x%.1f)\n", sizes.back(), sizes.front(), goal);
    ratio("A: enrol + upload", large.enrol, small.enrol);
    ratio("B: adopt", large.adopt, small.adopt);
    ratio("B: quiet pass", large.quiet, small.quiet);
    return 0;
}

// Provider-draft sync passes of two devices against the Dovecot fixture, as
// the number of mirrored drafts doubles (25, 50, 100; 100 is the limit of
// live routes). Device A writes N drafts and its first pass enrols and
// uploads them; device B's first pass adopts them; then a quiet pass on B
// (nothing changed) shows the steady cost that every 300 s job pays: every
// single head is downloaded and verified again. For each pass the IMAP
// commands the server saw and the time are printed, with the growth factor
// to the row before (2.0 means linear in N).
//
//   provider_draft_sync_bench [rounds]   (default 3; medians are printed)
#include "data/local/local_cipher.h"
#include "data/drafts/sqlite_draft_repository.h"
#include "mail/gateway/mail_gateway.h"
#include "support/async_test.h"
#include "support/bench_timing.h"
#include "support/dovecot_server.h"
#include "support/test_certificates.h"
#include "sync/provider_drafts/provider_draft_sync.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

using namespace std::chrono_literals;
using namespace veltrano;

namespace {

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
    int commands = 0;
};

struct Row {
    Measure enrol;  // A's first pass
    Measure adopt;  // B's first pass
    Measure quiet;  // B's pass with nothing new
};

Measure timedPass(test::DovecotServer &server, Device &device, const ClientAccount &account)
{
    const qsizetype before = server.commandsSeen().size();
    Measure m;
    m.ms = test::elapsedMs([&] {
        ProviderDraftSync sync(*device.drafts, *device.gateway, true);
        test::runTask(sync.synchronize(account), 600s);
    });
    m.commands = int(server.commandsSeen().size() - before);
    return m;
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
    for (int i = 0; i < drafts; ++i)
        test::runTask(a.drafts->save(Draft(QStringLiteral("draft-%1").arg(i), account.draftMailbox(), 0, QDateTime(),
                                           {.to = "bob@example.org", .subject = QStringLiteral("Plan %1").arg(i),
                                            .body = QStringLiteral("Some words for draft %1.\n").arg(i).repeated(20)})));
    Row row;
    row.enrol = timedPass(server, a, account);
    row.adopt = timedPass(server, b, account);
    row.quiet = timedPass(server, b, account);
    return row;
}

Measure medianOf(const std::vector<Measure> &values)
{
    std::vector<double> ms;
    std::vector<double> commands;
    for (const Measure &m : values) {
        ms.push_back(m.ms);
        commands.push_back(m.commands);
    }
    return {test::median(ms), int(test::median(commands))};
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
    const LocalCipher cipher(QByteArray(32, 'k'));
    std::printf("Provider-draft sync passes, two devices on Dovecot, median of %d rounds\n", rounds);
    std::printf("  %6s | %-26s | %-26s | %-26s\n", "drafts", "A: enrol + upload", "B: adopt", "B: quiet pass");
    std::optional<Row> previous;
    for (int drafts : {25, 50, 100}) {
        std::vector<Measure> enrol, adopt, quiet;
        for (int r = 0; r < rounds; ++r) {
            const Row row = runOnce(drafts, cipher);
            enrol.push_back(row.enrol);
            adopt.push_back(row.adopt);
            quiet.push_back(row.quiet);
        }
        const Row row{medianOf(enrol), medianOf(adopt), medianOf(quiet)};
        const auto cell = [&](const Measure &m, const Measure *before) {
            char text[64];
            if (before)
                std::snprintf(text, sizeof text, "%5d cmd %8.0f ms x%.2f", m.commands, m.ms, m.ms / before->ms);
            else
                std::snprintf(text, sizeof text, "%5d cmd %8.0f ms      ", m.commands, m.ms);
            return std::string(text);
        };
        std::printf("  %6d | %s | %s | %s\n", drafts, cell(row.enrol, previous ? &previous->enrol : nullptr).c_str(),
                    cell(row.adopt, previous ? &previous->adopt : nullptr).c_str(),
                    cell(row.quiet, previous ? &previous->quiet : nullptr).c_str());
        previous = row;
    }
    return 0;
}

// Device A's sync passes killed at random moments (SIGKILL, seeded), while
// the users of both devices go on writing; afterwards both devices must hold
// the same drafts, the newest text of each, and nothing else.
//
// A's passes run in a child process (this executable in the role
// draftSyncDriver) on A's database file; the test process keeps the users'
// edits, device B and the server. The child stops at a chosen step of the
// pass (enrolment, upload, adoption, pruning) and the test kills it a random
// moment after letting it go on. Reproduce a run with
// VELTRANO_KILL_SEED=<the seed it printed>.

#include "sync_pass_fixture.h"
#include "support/child_process.h"

#include <QSslCertificate>

#include <array>
#include <iostream>
#include <map>
#include <random>
#include <thread>

namespace veltrano {
namespace {

using test::ChildProcess;
using test::Device;
using test::DovecotSyncPass;
using test::passLimit;
using test::runTask;

// Arguments: database file, CA certificate file, host, port, the step to
// stop at and which time it is reached there, then the ids of the drafts the
// user deleted or sent. Lines out: "reached <step>" for every step reached,
// "at <step>" at the chosen one (then it waits for one line), and "done" or
// "failed <failure>" when the pass ends.
VELTRANO_CHILD_ROLE(draftSyncDriver)
{
    const QString step = arguments.value(4);
    const int occurrence = arguments.value(5).toInt();
    const QSet<QString> completed(arguments.begin() + std::min<qsizetype>(6, arguments.size()), arguments.end());
    const LocalCipher cipher(test::testKey());
    SqliteDraftRepository drafts(arguments.value(0), cipher);
    gateway::MailGatewayOptions options;
    options.tls = QSslConfiguration::defaultConfiguration();
    options.tls.setCaCertificates(QSslCertificate::fromPath(arguments.value(1)));
    options.tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    options.stepTimeout = std::chrono::seconds(10);
    options.operationLimit = std::chrono::seconds(20);
    gateway::MailGateway gateway(gateway::AccountResolver{}, options);

    int seen = 0;
    ProviderDraftSync::setTestCheckpoint([&](const char *reached) {
        if (step == QLatin1String(reached) && ++seen == occurrence) {
            ChildProcess::say(QByteArray("at ") + reached);
            ChildProcess::hear(); // the kill follows soon after the answer
        } else {
            ChildProcess::say(QByteArray("reached ") + reached);
        }
    });
    ProviderDraftSync sync(drafts, gateway, true, [&](const QString &id) {
        return std::optional<bool>(!completed.contains(id));
    }, [&](const QString &id) { return std::optional<bool>(completed.contains(id)); });
    const ClientAccount account = gateway::test_support::passwordAccount(arguments.value(2), arguments.value(3).toUShort());
    const test::CaughtFailure failure = test::catchFailure([&] { runTask(sync.synchronize(account), passLimit); });
    if (failure != test::noFailure()) {
        ChildProcess::say("failed " + failure.message.toUtf8());
        return 3;
    }
    ChildProcess::say("done");
    return 0;
}

const std::array<QString, 4> steps = {QStringLiteral("enrolment"), QStringLiteral("upload"),
                                      QStringLiteral("adoption"), QStringLiteral("pruning")};

// Each user writes only drafts that began on their own device, so the
// devices never edit one draft at once: every conflict or loss is the sync's.
class KilledDraftPasses : public DovecotSyncPass {
protected:
    struct Written {
        QString body;
        int version = 0;
        bool deleted = false;
    };
    // How one killed round ended.
    struct Round {
        bool killed = false;
        QString lastReached;
        QString failure;
    };

    bool chance(double p) { return std::bernoulli_distribution(p)(rng); }
    template <typename List> auto pick(const List &list) { return list.at(std::uniform_int_distribution<qsizetype>(0, list.size() - 1)(rng)); }

    // A draft's local id on `device`: its own id on the device it began on,
    // the adopted id on the other.
    QString on(const Device &device, const QString &origin) const
    {
        return origin.startsWith(&device == &a ? u'a' : u'b') ? origin : adoptedId(origin);
    }
    QStringList ownLive(QChar side) const
    {
        QStringList ids;
        for (const auto &[origin, written] : model) {
            if (origin.startsWith(side) && !written.deleted)
                ids << origin;
        }
        return ids;
    }
    void write(Device &device, const QString &origin)
    {
        Written &written = model[origin];
        written.body = QStringLiteral("%1 version %2").arg(origin).arg(++written.version);
        save(device, origin, written.body);
    }
    // The user's work on one device: maybe a deletion, a new draft, an edit.
    // `create` makes room for the new draft when the device is full.
    void userWork(Device &device, QChar side, bool create, bool edit)
    {
        QStringList live = ownLive(side);
        QStringList routed;
        for (const QString &origin : live) {
            if (device.drafts->hasProviderRoute(origin))
                routed << origin;
        }
        if (!routed.isEmpty() && (chance(0.15) || (create && live.size() >= maxLive))) {
            const QString origin = pick(routed);
            model[origin].deleted = true;
            live.removeOne(origin);
            // A staged upload goes first; the pass then retires the draft
            // as one the user deleted.
            if (device.drafts->hasPreparedProviderUpload(origin))
                device.completed.insert(origin);
            else
                runTask(device.drafts->deleteProviderDraft(origin, find(device, origin)->revision()));
        }
        if ((create || chance(0.3)) && live.size() < maxLive) {
            const QString origin = QStringLiteral("%1-%2").arg(side).arg(++created);
            write(device, origin);
            live << origin;
        }
        if ((edit || chance(0.6)) && !live.isEmpty())
            write(device, pick(live));
    }

    Round killedPass(const QString &step, int occurrence, std::chrono::microseconds delay)
    {
        QStringList arguments{a.folder.filePath(QStringLiteral("veltrano.db")),
                              test::TestCertificates::instance().caPath(), server->host(),
                              QString::number(server->implicitTlsPort()), step, QString::number(occurrence)};
        arguments += QStringList(a.completed.begin(), a.completed.end());
        ChildProcess child("draftSyncDriver", arguments, std::chrono::seconds(20));
        Round round;
        for (;;) {
            const QByteArray line = child.readLine(passLimit);
            if (line.startsWith("reached ")) {
                round.lastReached = QString::fromUtf8(line.mid(8));
            } else if (line.startsWith("at ")) {
                round.lastReached = QString::fromUtf8(line.mid(3));
                child.writeLine("go");
                // Not a wait for an event: this is the moment of the kill.
                std::this_thread::sleep_for(delay);
                child.kill();
                round.killed = true;
                for (const QByteArray &rest : child.remainingLines()) {
                    if (rest == "done")
                        round.killed = false;
                    else if (rest.startsWith("failed "))
                        round.failure = QString::fromUtf8(rest.mid(7));
                    else if (rest.startsWith("reached "))
                        round.lastReached = QString::fromUtf8(rest.mid(8));
                }
                return round;
            } else if (line == "done") {
                EXPECT_EQ(child.waitForExit(passLimit), 0);
                return round;
            } else {
                round.failure = QString::fromUtf8(line.mid(7));
                child.waitForExit(passLimit);
                return round;
            }
        }
    }

    // Provider draft id -> (subject, body) of every draft the device lists.
    std::map<QString, QString> listed(Device &device)
    {
        std::map<QString, QString> drafts;
        for (const Draft &draft : runTask(device.drafts->listDrafts())) {
            const std::optional<ProviderDraftRoute> route = device.drafts->providerLedger().readRoute(draft.id());
            drafts[route ? route->draftId : QStringLiteral("unrouted ") + draft.id()] = draft.body();
        }
        return drafts;
    }
    int rows(Device &device, const char *table)
    {
        Database db(device.folder.filePath(QStringLiteral("veltrano.db")));
        db.setBusyTimeout(SqliteDraftRepository::busyTimeoutMs);
        auto counting = db.prepare(QStringLiteral("SELECT COUNT(*) FROM %1").arg(QLatin1String(table)));
        counting.step();
        return int(counting.integer(0));
    }
    bool quiet()
    {
        for (Device *device : {&a, &b}) {
            if (rows(*device, "provider_draft_edits") + rows(*device, "provider_draft_uploads") > 0)
                return false;
        }
        const ProviderDraftIndex index = readIndex();
        return index.records().size() == index.heads().size() && listed(a) == listed(b);
    }

    static constexpr int maxLive = 6;
    std::mt19937_64 rng;
    std::map<QString, Written> model;
    int created = 0;
};

TEST_F(KilledDraftPasses, KilledPassesOnOneDeviceThenBothDevicesConvergeWithNothingLost)
{
    const QByteArray given = qgetenv("VELTRANO_KILL_SEED");
    const std::uint64_t seed = given.isEmpty() ? std::random_device{}() : given.toULongLong();
    std::cout << "VELTRANO_KILL_SEED=" << seed << std::endl;
    RecordProperty("VELTRANO_KILL_SEED", std::to_string(seed));
    SCOPED_TRACE(testing::Message() << "VELTRANO_KILL_SEED=" << seed);
    rng.seed(seed);

    constexpr int wantedKills = 100;
    constexpr int wantedPerStep = 15;
    constexpr int maxRounds = 300;
    std::map<QString, int> killsAt;      // by the step the kill was released at
    std::map<QString, int> killsDuring;  // by the last step reached before it
    QStringList failures;
    int kills = 0;
    int rounds = 0;
    const auto fewestKills = [&] {
        return *std::min_element(steps.begin(), steps.end(),
                                 [&](const QString &x, const QString &y) { return killsAt[x] < killsAt[y]; });
    };
    while ((kills < wantedKills || killsAt[fewestKills()] < wantedPerStep) && rounds < maxRounds) {
        ++rounds;
        const QString step = fewestKills();
        // B's user writes and B syncs in full, so that A has versions to adopt.
        if (step == QLatin1String("adoption") || chance(0.25)) {
            userWork(b, u'b', false, true);
            pass(b);
        }
        userWork(a, u'a', step == QLatin1String("enrolment"), step != QLatin1String("enrolment"));
        const int occurrence = step == QLatin1String("pruning") ? 1 : std::uniform_int_distribution(1, 2)(rng);
        // Half the kills land right at the step, the rest up to 20 ms on.
        const std::chrono::microseconds delay(chance(0.5) ? std::uniform_int_distribution(0, 2'000)(rng)
                                                          : std::uniform_int_distribution(0, 20'000)(rng));
        const Round round = killedPass(step, occurrence, delay);
        if (!round.failure.isEmpty())
            failures << QStringLiteral("round %1 (%2): %3").arg(rounds).arg(step, round.failure);
        if (round.killed) {
            ++kills;
            ++killsAt[step];
            ++killsDuring[round.lastReached];
        }
    }
    std::cout << "rounds " << rounds << ", kills " << kills << " released at";
    for (const QString &step : steps)
        std::cout << ' ' << step.toStdString() << '=' << killsAt[step];
    std::cout << "; last step reached:";
    for (const auto &[step, n] : killsDuring)
        std::cout << ' ' << step.toStdString() << '=' << n;
    std::cout << std::endl;
    ASSERT_GE(kills, wantedKills);
    for (const QString &step : steps)
        EXPECT_GE(killsAt[step], wantedPerStep) << step.toStdString();
    // A pass after a killed one may stop for the connection, never for what
    // the kill left behind.
    EXPECT_TRUE(failures.isEmpty()) << failures.join(u'\n').toStdString();

    // Uninterrupted passes on both devices until nothing moves.
    ProviderDraftSyncResult onA;
    ProviderDraftSyncResult onB;
    for (int n = 0; n < 20 && (n < 2 || !quiet()); ++n) {
        onA = pass(a);
        onB = pass(b);
    }
    ASSERT_TRUE(quiet());
    for (const ProviderDraftSyncResult &result : {onA, onB}) {
        EXPECT_EQ(result.conflicts, 0);
        EXPECT_TRUE(result.stops.isEmpty());
        EXPECT_EQ(result.queuedEdits, 0);
    }

    // The newest text of every draft on both devices, and nothing else.
    int live = 0;
    for (const auto &[origin, written] : model) {
        for (Device *device : {&a, &b}) {
            const std::optional<Draft> stored = find(*device, on(*device, origin));
            if (written.deleted) {
                EXPECT_FALSE(stored) << origin.toStdString();
            } else {
                ASSERT_TRUE(stored) << origin.toStdString();
                EXPECT_EQ(stored->body(), written.body);
            }
        }
        live += written.deleted ? 0 : 1;
    }
    EXPECT_EQ(listed(a), listed(b));
    EXPECT_EQ(int(listed(a).size()), live);
    // One message per live draft; deletions went to the history folder.
    const ProviderDraftIndex index = readIndex();
    EXPECT_EQ(int(index.records().size()), live);
    for (const auto &[draftId, heads] : index.heads()) {
        ASSERT_EQ(heads.size(), 1);
        EXPECT_FALSE(heads.front().deleted());
    }

    // Both stores open anew and pass SQLite's check; nothing is left staged.
    for (Device *device : {&a, &b}) {
        SqliteDraftRepository reopened(device->folder.filePath(QStringLiteral("veltrano.db")), cipher, clock);
        EXPECT_TRUE(reopened.integrityIssues().isEmpty()) << reopened.integrityIssues().join(u'\n').toStdString();
        for (const char *table : {"provider_draft_edits", "provider_draft_uploads", "provider_draft_receipts"})
            EXPECT_EQ(rows(*device, table), 0) << table;
    }
}

} // namespace
} // namespace veltrano

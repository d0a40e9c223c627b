// Mail window benchmark: the window opens on a folder of 20,000 messages
// whose newest page the offline copy holds (it keeps at most 500 of a
// folder), offscreen, with five accounts configured.
//   (a) time from building the window to the first painted list, and the
//       memory it took (resident set growth), each as a ratio to a bare Qt
//       window with an empty list view measured in the same run;
//   (b) the whole process's resident set once 500 messages are listed, against
//       its limit of 150 MB;
//   (c) scrolling 500 loaded rows (the most a list holds) a row at a time,
//       each step painted:
//       the slowest and the median step against one 60 Hz frame (16.7 ms);
//   (d) opening a message with huge and hostile headers (a 1 MB subject of
//       markup, 5,000 recipients) until the window is drawn, as a ratio to
//       opening an ordinary message the same way in the same run.
//
//   QT_QPA_PLATFORM=offscreen mail_window_bench

#include "resident_memory.h"
#include "data/cache/mailbox_cache.h"
#include "data/local/local_data.h"
#include "data/vaults/account_vault.h"
#include "data/vaults/mail_cache_vault.h"
#include "mail/content/web_link_launcher.h"
#include "notifications/windows_unread_indicator.h"
#include "platform/channel_registry.h"
#include "support/async_test.h"
#include "support/manual_clock.h"
#include "support/memory_secure_store.h"
#include "support/scripted_confirm_dialogs.h"
#include "support/scripted_file_dialogs.h"
#include "support/scripted_mail_access.h"
#include "support/scripted_message_access.h"
#include "support/scripted_url_opener.h"
#include "ui/reading/picture_fetcher.h"
#include "ui/window/mail_window.h"
#include "ui/workspace/mail_window_state.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace veltrano;

namespace {

using veltrano::bench::residentKiB;

constexpr int kFolderSize = 20'000;
constexpr int kAccounts = 5;
constexpr long kResidentLimitKiB = 150 * 1024;

class SilentPictures : public ui::PictureFetcher {
public:
    std::unique_ptr<ui::PictureFetch> fetch(const QUrl &, int, Done) override { return {}; }
};


// Notes the first paint of a widget.
class PaintWatch : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

struct Opening {
    double ms;
    long kib;
};

template <typename Build> Opening measureOpening(Build build)
{
    const long before = residentKiB();
    QElapsedTimer timer;
    timer.start();
    QWidget *painted = build();
    PaintWatch watch;
    painted->installEventFilter(&watch);
    test::waitUntil([&] { return watch.painted; });
    const double ms = timer.nsecsElapsed() / 1e6;
    painted->removeEventFilter(&watch);
    return {ms, residentKiB() - before};
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    MemorySecureStore secure;
    ManualClock clock;
    ChannelRegistry channels;
    LocalData local = test::runTask(LocalData::open(dir.path(), secure, clock));
    std::shared_ptr<MailboxCache> cache =
        test::runTask(MailboxCache::open(dir.filePath("mail-cache.db"), MailCacheVault(secure), clock));
    const ClientAccount account({.id = "bench", .email = "bench@example.org", .username = "bench",
                                 .password = "secret", .imapHost = "imap.example.org", .imapPort = 993});
    QList<ClientAccount> accounts{account};
    for (int a = 1; a < kAccounts; ++a) {
        accounts.append(ClientAccount({.id = QStringLiteral("bench%1").arg(a),
                                       .email = QStringLiteral("bench%1@example.org").arg(a),
                                       .username = QStringLiteral("bench%1").arg(a),
                                       .password = "secret",
                                       .imapHost = "imap.example.org",
                                       .imapPort = 993}));
    }
    test::runTask(AccountVault(secure).write(accounts));
    QList<MailItem> folder;
    folder.reserve(kFolderSize);
    for (int uid = kFolderSize; uid > 0; --uid) {
        folder.append(MailItem({
            .uid = uid,
            .validity = 42,
            .folder = "INBOX",
            .from = QStringLiteral("Sender %1").arg(uid % 97),
            .email = QStringLiteral("sender%1@example.org").arg(uid % 97),
            .subject = QStringLiteral("Benchmark message %1 about the quarterly plans").arg(uid),
            .body = QStringLiteral("A preview line of message %1 that runs on for a while. ").repeated(6).arg(uid),
            .date = QDateTime::fromSecsSinceEpoch(1'800'000'000 - uid * 60, Qt::UTC),
            .read = uid % 3 != 0,
            .bodyLoaded = true,
        }));
    }
    test::runTask(cache->saveFolders(account, {MailFolder("INBOX", "INBOX", "inbox", true, 6667),
                                              MailFolder("Trash", "Trash", "trash", true)}));
    test::runTask(cache->saveHeaders(account, "INBOX", folder));

    // The floor: a bare window with an empty list view.
    std::unique_ptr<QWidget> bare;
    const Opening floor = measureOpening([&] {
        bare = std::make_unique<QWidget>();
        bare->resize(1280, 800);
        auto *view = new QListView(bare.get());
        view->setModel(new QStandardItemModel(view));
        view->resize(1280, 800);
        bare->show();
        return view->viewport();
    });

    auto access = std::make_shared<test::ScriptedMailAccess>();
    access->hold(); // the server never answers: the window shows the offline copy
    auto messages = std::make_shared<test::ScriptedMessageAccess>();
    ScriptedConfirmDialogs confirms;
    ScriptedFileDialogs files;
    test::ScriptedUrlOpener opener;
    content::WebLinkLauncher launcher(opener);
    SilentPictures pictures;
    std::unique_ptr<WorkspaceState> workspace;
    std::unique_ptr<MailWindowState> state;
    std::unique_ptr<ui::MailWindow> window;
    QListView *list = nullptr;
    const Opening opening = measureOpening([&] {
        workspace = std::make_unique<WorkspaceState>(WorkspaceInputs{
            .store = local.settings(),
            .drafts = local.drafts(),
            .cache = cache,
            .secureStore = secure,
            .unreadIndicator = WindowsUnreadIndicator(channels),
            .mailAccess = test::ScriptedMailAccess::factoryOf(access),
            .clock = clock,
        });
        state = std::make_unique<MailWindowState>(MailWindowState::Inputs{
            .workspace = *workspace, .access = messages, .confirms = confirms, .files = files});
        window = std::make_unique<ui::MailWindow>(*state, ui::WindowDoors{}, launcher, pictures);
        window->resize(1280, 800);
        workspace->start();
        window->show();
        test::waitUntil([&] { return workspace->mailboxView().messages().size() > 0; });
        list = window->findChild<QListView *>(QStringLiteral("messageList"));
        return list->viewport();
    });
    const int shownFirst = list->model()->rowCount();

    // Scrolling the most a folder list holds: 500 loaded rows (older pages
    // joined), one row per step, each step painted at once.
    workspace->mailboxView().setLoadedMessages(folder.mid(0, kMaxLoadedMessages), false);
    workspace->mailboxView().setShowingSavedCopies(false);
    workspace->redraw();
    const int rows = list->model()->rowCount();
    list->viewport()->repaint();
    const long listedKiB = residentKiB();
    std::vector<double> steps;
    QScrollBar *bar = list->verticalScrollBar();
    const int step = 96;
    for (int value = 0; value <= bar->maximum(); value += step) {
        QElapsedTimer timer;
        timer.start();
        bar->setValue(value);
        list->viewport()->repaint();
        steps.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(steps.begin(), steps.end());
    const double median = steps.empty() ? 0 : steps[steps.size() / 2];
    const double slowest = steps.empty() ? 0 : steps.back();

    // Headers laid out as plain text whatever their size: the best of five
    // openings of each, drawn into a picture of the window.
    MailItem::Fields hostileFields = folder.front().fields();
    hostileFields.subject = QStringLiteral("<img src=\"http://tracker.example/x.png\"><b>Hi</b>") + QString(1'000'000, u'W');
    hostileFields.from = QStringLiteral("<a href=\"javascript:alert(1)\">Evil</a>");
    for (int i = 0; i < 5000; ++i)
        hostileFields.toAddresses.append(QStringLiteral("person%1@example.com").arg(i));
    const MailItem hostile(hostileFields);
    const auto openingDrawn = [&](const MailItem &item) {
        double best = 1e9;
        for (int round = 0; round < 5; ++round) {
            state->messageReader().closeMessage();
            test::drainPostedEvents();
            QElapsedTimer timer;
            timer.start();
            test::runTask(state->messageReader().openMessage(item));
            test::drainPostedEvents();
            window->grab();
            best = std::min(best, timer.nsecsElapsed() / 1e6);
        }
        state->messageReader().closeMessage();
        return best;
    };
    const double ordinaryMs = openingDrawn(folder.front());
    const double hostileMs = openingDrawn(hostile);

    std::printf("folder of %d messages: %d rows from the offline copy at first, %d rows scrolled\n", kFolderSize,
                shownFirst, rows);
    std::printf("first painted list: %.1f ms, bare window %.1f ms, ratio %.1f\n", opening.ms, floor.ms,
                opening.ms / std::max(floor.ms, 0.001));
    std::printf("memory: %ld KiB, bare window %ld KiB, ratio %.1f\n", opening.kib, floor.kib,
                double(opening.kib) / double(std::max(floor.kib, 1L)));
    std::printf("resident set with %d accounts and %d listed messages: %.1f MB (limit %.0f MB): %s\n", kAccounts,
                rows, listedKiB / 1024.0, kResidentLimitKiB / 1024.0,
                listedKiB <= kResidentLimitKiB ? "within" : "OVER THE LIMIT");
    std::printf("scrolling %zu steps: median %.2f ms, slowest %.2f ms (frame 16.7 ms): %s\n", steps.size(), median,
                slowest, slowest < 16.7 ? "within a frame" : "OVER A FRAME");
    std::printf("opening a message with huge and hostile headers: %.1f ms, an ordinary one %.1f ms, ratio %.1f\n",
                hostileMs, ordinaryMs, hostileMs / std::max(ordinaryMs, 0.001));

    access->release();
    window.reset();
    state.reset();
    workspace.reset();
    test::drainPostedEvents();
    test::runTask(cache->close());
    local.close();
    return slowest < 16.7 ? 0 : 1;
}

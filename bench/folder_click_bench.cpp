// Folder click benchmark: the real mail window, offscreen, on the real
// gateway against the Dovecot rig, with folders of 20,000 and 100,000
// messages beside a small inbox.
//   (a) clicking the 100,000-message folder's tile in the sidebar until the
//       list is painted with its newest 50 rows, once with an empty offline
//       copy (the rows come from the server) and once with the folder's
//       offline copy (clicked again after a visit to the inbox), each as a
//       ratio to the floor measured in turns in the same run: a plain
//       blocking IMAP client (no parsing, already signed in, like the
//       window's pooled session) sending the gateway's own SELECT and FETCH
//       of the newest 50 header blocks, plus a bare list view that is given
//       50 rows and paints them;
//   (b) scrolling each large folder's list with wheel steps (one notch: the
//       view's own step), each step painted at once, through every row the
//       list can hold: it starts with the newest page and loads older pages
//       with the list's "Load older messages" footer whenever the wheel
//       reaches it, up to the 500 messages a list holds; then back up. The
//       slowest step and the 99th percentile against one 60 Hz frame (also
//       in the UI thread's CPU time, which the machine's load does not
//       stretch), and how long each older page took from the footer click
//       to its rows painted.
//
//   QT_QPA_PLATFORM=offscreen folder_click_bench [rounds]   (default 5)
//
// Seeding writes the maildirs directly and a first SELECT lets Dovecot index
// them; neither is measured.
//
// Besides the plain floor, the same SELECT and FETCH are timed on a second
// raw session that lists the folders first (LIST and STATUS of the inbox,
// untimed), as the window's pooled session does on every refresh: after a
// LIST, Dovecot's mailbox list index (on by default) makes every later
// SELECT of a maildir folder on that session read the folder's whole
// dovecot-uidlist to learn the mailbox GUID, a cost that grows with the
// folder and that the plain floor never pays.

#include "core/memory_reuse.h"
#include "data/cache/mailbox_cache.h"
#include "data/local/local_data.h"
#include "data/vaults/account_vault.h"
#include "data/vaults/mail_cache_vault.h"
#include "mail/access/gateway_mail_access.h"
#include "mail/access/gateway_message_access.h"
#include "mail/content/web_link_launcher.h"
#include "mail/gateway/header_items.h"
#include "mail/imap/command_builders.h"
#include "notifications/windows_unread_indicator.h"
#include "platform/channel_registry.h"
#include "platform/clock.h"
#include "support/async_test.h"
#include "support/bench_timing.h"
#include "support/blocking_imap_client.h"
#include "support/dovecot_gateway_options.h"
#include "support/dovecot_server.h"
#include "support/memory_secure_store.h"
#include "support/scripted_confirm_dialogs.h"
#include "support/scripted_file_dialogs.h"
#include "support/scripted_url_opener.h"
#include "ui/reading/picture_fetcher.h"
#include "ui/window/mail_window.h"
#include "ui/window/message_list_model.h"
#include "ui/workspace/mail_window_state.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <vector>

using namespace std::chrono_literals;
using namespace veltrano;

namespace {

constexpr int kPage = 50;
constexpr double kFrameMs = 16.0;
const QString kInbox = QStringLiteral("INBOX");

struct Folder {
    QString path;
    int messages;
};
const Folder kMedium{QStringLiteral("Medium"), 20'000};
const Folder kLarge{QStringLiteral("Large"), 100'000};

QByteArray benchMessage(int i)
{
    const QByteArray n = QByteArray::number(i);
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1'700'000'000 + qint64(i) * 60, Qt::UTC);
    return "From: Sender " + QByteArray::number(i % 97) + " <sender" + QByteArray::number(i % 97) +
           "@example.org>\r\n"
           "To: Alice <alice@example.org>\r\n"
           "Subject: Benchmark message " + n + " about the quarterly plans\r\n"
           "Date: " + date.toString(Qt::RFC2822Date).toLatin1() + "\r\n"
           "Message-ID: <bench-" + n + "@example.org>\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=us-ascii\r\n"
           "\r\n"
           "A preview line of message " + n + " that runs on for a while.\r\n";
}

QByteArray commandText(const imap::ImapCommand &command)
{
    // As the plain client sends it: with LITERAL+ (the rig offers it) and
    // without tag and line end.
    QByteArray bytes;
    for (const auto &part : command.render("X", imap::LiteralMode::NonSync))
        bytes += part.bytes;
    return bytes.mid(2).chopped(2);
}

class SilentPictures : public ui::PictureFetcher {
public:
    std::unique_ptr<ui::PictureFetch> fetch(const QUrl &, int, Done) override { return {}; }
};

// Waits for the first paint of `widget` after which `ready` holds, and
// returns the time from `timer`'s start to the end of that paint.
class PaintedWhen : public QObject {
public:
    PaintedWhen(QWidget *widget, std::function<bool()> ready) : _widget(widget), _ready(std::move(ready))
    {
        _widget->installEventFilter(this);
    }
    ~PaintedWhen() override { _widget->removeEventFilter(this); }

    double wait(const QElapsedTimer &timer)
    {
        _timer = &timer;
        if (!test::waitUntil([&] { return _ms >= 0; }, 60s))
            throw std::runtime_error("the list was not painted in time");
        return _ms;
    }

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || _ms >= 0 || !_timer || !_ready())
            return false;
        // This paint, done now, then timed.
        _widget->removeEventFilter(this);
        QCoreApplication::sendEvent(object, event);
        _ms = double(_timer->nsecsElapsed()) / 1e6;
        return true;
    }

private:
    QWidget *_widget;
    std::function<bool()> _ready;
    const QElapsedTimer *_timer = nullptr;
    double _ms = -1;
};

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, size_t(p * double(values.size() - 1) + 0.5))];
}

class Bench {
public:
    explicit Bench(test::DovecotServer &server)
    {
        _local.emplace(test::runTask(LocalData::open(_dir.path(), _secure, Clock::system())));
        _cache = test::runTask(
            MailboxCache::open(_dir.filePath(QStringLiteral("mail-cache.db")), MailCacheVault(_secure), Clock::system()));
        ClientAccount::Fields f;
        f.id = QStringLiteral("alice");
        f.email = QStringLiteral("alice@example.org");
        f.name = QStringLiteral("Alice");
        f.username = QStringLiteral("alice");
        f.password = QStringLiteral("secret");
        f.imapHost = server.host();
        f.imapPort = server.implicitTlsPort();
        f.smtpHost = server.host();
        f.smtpPort = 465;
        test::runTask(AccountVault(_secure).write({ClientAccount(f)}));
        gateway::MailGatewayOptions options = test::dovecotGatewayOptions(server, Clock::system());
        options.stepTimeout = 30s;
        options.operationLimit = 60s;
        _workspace = std::make_unique<WorkspaceState>(WorkspaceInputs{
            .store = _local->settings(),
            .drafts = _local->drafts(),
            .cache = _cache,
            .secureStore = _secure,
            .unreadIndicator = WindowsUnreadIndicator(_channels),
            .mailAccess = GatewayMailAccess::factory(options),
            .clock = Clock::system(),
        });
        _workspace->start();
        if (!test::waitUntil(
                [&] { return _workspace->workspaceAccounts().selected().has_value() && !_workspace->busy(); }, 60s))
            throw std::runtime_error("the workspace did not start");
        _state = std::make_unique<MailWindowState>(MailWindowState::Inputs{
            .workspace = *_workspace,
            .access = std::make_shared<GatewayMessageAccess>(
                std::dynamic_pointer_cast<GatewayMailAccess>(_workspace->gateway())),
            .confirms = _confirms,
            .files = _files,
        });
        _window = std::make_unique<ui::MailWindow>(*_state, ui::WindowDoors{}, _launcher, _pictures);
        _window->resize(1280, 800);
        _window->show();
        test::runTask(_state->refresh(), 60s);
        settle(kInbox);
        _list = _window->findChild<QListView *>(QStringLiteral("messageList"));
    }

    ~Bench()
    {
        const std::weak_ptr<MailAccess> gateway = _workspace->gateway();
        _window.reset();
        _state.reset();
        _workspace.reset();
        test::waitUntil([&] { return gateway.expired(); }, 10s);
        test::runTask(_cache->close());
        _local->close();
    }

    QListView *list() const { return _list; }
    WorkspaceState &workspace() { return *_workspace; }

    // Clicks the folder's tile; returns the time to its newest page painted.
    double click(const QString &path)
    {
        QPushButton *tile = nullptr;
        for (QPushButton *button : _window->findChildren<QPushButton *>(QStringLiteral("folderTile"))) {
            if (button->property("path").toString() == path && button->isVisible())
                tile = button;
        }
        if (!tile)
            throw std::runtime_error("no folder tile to click");
        if (QApplication::activeWindow() != _window.get())
            throw std::runtime_error("the mail window is not the active one");
        PaintedWhen painted(_list->viewport(), [&] { return shownRows(path) >= kPage; });
        QElapsedTimer timer;
        timer.start();
        tile->click();
        try {
            return painted.wait(timer);
        } catch (...) {
            WorkspaceState &w = *_workspace;
            std::fprintf(stderr,
                         "folder %s: current %s, %lld messages, busy %d, saved copies %d, status %s, banner %s\n",
                         qPrintable(path), qPrintable(w.mailboxView().currentFolder()),
                         qint64(w.mailboxView().messages().size()), w.busy(), w.mailboxView().showingSavedCopies(),
                         qPrintable(w.workspaceSyncStatus().mailStatus()),
                         qPrintable(w.errorBanner() ? w.errorBanner()->text : QString()));
            throw;
        }
    }

    // Rows of `path` the list holds, or 0 while it shows another folder.
    int shownRows(const QString &path) const
    {
        if (!_list->isVisible() || _list->model()->rowCount() == 0)
            return 0;
        const auto *row =
            _list->model()->index(0, 0).data(ui::MessageListModel::RowRole).value<const ui::MessageRow *>();
        if (!row || row->item.folder() != path)
            return 0;
        return int(_list->model()->rowCount());
    }

    // The folder listed from the server and nothing under way.
    void settle(const QString &path)
    {
        if (!test::waitUntil(
                [&] {
                    WorkspaceState &w = *_workspace;
                    return !w.busy() && !w.mailboxView().showingSavedCopies() &&
                           w.mailboxView().currentFolder() == path && !w.mailboxView().messages().isEmpty() &&
                           w.mailboxView().messages().first().folder() == path;
                },
                60s))
            throw std::runtime_error("the folder was not listed from the server");
        test::waitUntil([] { return false; }, 100ms); // the refresh's trailing work
    }

    void forgetOfflineCopy() { test::runTask(_cache->clearSavedMail()); }

private:
    QTemporaryDir _dir;
    MemorySecureStore _secure;
    ChannelRegistry _channels;
    std::optional<LocalData> _local;
    std::shared_ptr<MailboxCache> _cache;
    ScriptedConfirmDialogs _confirms;
    ScriptedFileDialogs _files;
    test::ScriptedUrlOpener _opener;
    content::WebLinkLauncher _launcher{_opener};
    SilentPictures _pictures;
    std::unique_ptr<WorkspaceState> _workspace;
    std::unique_ptr<MailWindowState> _state;
    std::unique_ptr<ui::MailWindow> _window;
    QListView *_list = nullptr;
};

// The floor's list: a bare window with an empty list view, shown.
class BareList {
public:
    BareList()
    {
        _window.resize(1280, 800);
        _view = new QListView(&_window);
        _view->resize(1280, 800);
        _view->setModel(&_model);
        _window.show();
        test::waitUntil([] { return false; }, 50ms);
    }

    // Gives the view 50 rows; returns the time to them painted.
    double paint(const QList<QString> &texts)
    {
        _model.clear();
        test::waitUntil([] { return false; }, 5ms);
        PaintedWhen painted(_view->viewport(), [&] { return _model.rowCount() >= kPage; });
        QElapsedTimer timer;
        timer.start();
        for (const QString &text : texts)
            _model.appendRow(new QStandardItem(text));
        return painted.wait(timer);
    }

private:
    QWidget _window;
    QListView *_view = nullptr;
    QStandardItemModel _model;
};

struct Scrolling {
    std::vector<double> steps;
    std::vector<double> cpu; // the UI thread's CPU time of each step
    std::vector<double> pages;
    int rows = 0;
    int stepPixels = 0;
};

// CPU time of the calling thread, in milliseconds: what a step costs the UI
// thread itself, apart from the time the machine's load took from it.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double wheelStep(QListView *list, int delta, std::vector<double> &cpu)
{
    QWidget *viewport = list->viewport();
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QElapsedTimer timer;
    timer.start();
    const double cpuBefore = threadCpuMs();
    QCoreApplication::sendEvent(viewport, &wheel);
    viewport->repaint();
    cpu.push_back(threadCpuMs() - cpuBefore);
    return double(timer.nsecsElapsed()) / 1e6;
}

// Down to the end, loading older pages from the footer, then back up.
Scrolling scrollThrough(Bench &bench, const QString &path)
{
    QListView *list = bench.list();
    QScrollBar *bar = list->verticalScrollBar();
    Scrolling out;
    for (;;) {
        const int before = bar->value();
        out.steps.push_back(wheelStep(list, -120, out.cpu));
        if (out.stepPixels == 0 && bar->value() > before)
            out.stepPixels = bar->value() - before;
        if (bar->value() < bar->maximum())
            continue;
        // At the end: the footer, when it offers older messages.
        const int rows = list->model()->rowCount();
        const QModelIndex footer = list->model()->index(rows - 1, 0);
        if (!footer.data(ui::MessageListModel::FooterRole).toBool() ||
            footer.data(Qt::DisplayRole).toString() != QStringLiteral("Load older messages"))
            break;
        const QRect button = list->visualRect(footer);
        const QPoint centre(button.center().x(), button.top() + button.height() / 2);
        PaintedWhen painted(list->viewport(), [&] { return bench.shownRows(path) > rows; });
        QElapsedTimer timer;
        timer.start();
        QMouseEvent press(QEvent::MouseButtonPress, centre, list->viewport()->mapToGlobal(centre), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, centre, list->viewport()->mapToGlobal(centre),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(list->viewport(), &press);
        QCoreApplication::sendEvent(list->viewport(), &release);
        out.pages.push_back(painted.wait(timer));
        test::waitUntil([&] { return !bench.workspace().busy(); }, 60s);
    }
    out.rows = int(bench.workspace().mailboxView().messages().size());
    while (bar->value() > 0)
        out.steps.push_back(wheelStep(list, 120, out.cpu));
    return out;
}

struct Click {
    std::vector<double> server, offline, fetch, listedFetch, paint;
};

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    keepFreedMemoryForReuse(); // as the application does
    if (!test::DovecotServer::isInstalled()) {
        std::printf("folder_click_bench: dovecot is not installed; skipped\n");
        return 0;
    }
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    test::DovecotServer server;
    const double seedMs = test::elapsedMs([&] {
        server.seedMaildir(QStringLiteral("alice"), kInbox, 60, benchMessage, "S");
        for (const Folder &folder : {kMedium, kLarge})
            server.seedMaildir(QStringLiteral("alice"), folder.path, folder.messages, benchMessage, "S");
        test::BlockingImapClient indexing(server); // Dovecot indexes each folder at its first SELECT
        for (const Folder &folder : {kMedium, kLarge})
            indexing.roundTrip(commandText(imap::commands::select(folder.path)));
    });
    std::printf("folder click benchmark, %d rounds (seeding and indexing %.1f s, not measured)\n", rounds,
                seedMs / 1e3);

    BareList bare; // first: the mail window must be the active one, or the refresh waits as if covered
    Bench bench(server);
    test::BlockingImapClient raw(server);
    test::BlockingImapClient listed(server);
    const QByteArray listFolders = commandText(imap::commands::list(QString(), QStringLiteral("*")));
    const QByteArray inboxUnread = commandText(imap::commands::status(kInbox, {QByteArrayLiteral("UNSEEN")}));
    const QByteArray selectLarge = commandText(imap::commands::select(kLarge.path));
    const QByteArray selectInbox = commandText(imap::commands::select(kInbox));
    const QByteArray fetchNewest = commandText(imap::commands::fetch(
        imap::SequenceSet::range(quint32(kLarge.messages - kPage + 1), quint32(kLarge.messages)),
        gateway::headerFetchRequest(false), false));
    QList<QString> texts;
    for (int i = 0; i < kPage; ++i)
        texts.append(QStringLiteral("Sender %1, Benchmark message %2 about the quarterly plans").arg(i % 97).arg(i));

    // (a) the click, in turns with the floor.
    Click click;
    const auto ours = [&] {
        bench.forgetOfflineCopy();
        click.server.push_back(bench.click(kLarge.path));
        bench.settle(kLarge.path);
        bench.click(kInbox);
        bench.settle(kInbox);
        click.offline.push_back(bench.click(kLarge.path));
        bench.settle(kLarge.path);
        bench.click(kInbox);
        bench.settle(kInbox);
    };
    const auto floor = [&] {
        raw.roundTrip(selectInbox);
        click.fetch.push_back(test::elapsedMs([&] {
            raw.roundTrip(selectLarge);
            raw.roundTrip(fetchNewest);
        }));
        click.paint.push_back(bare.paint(texts));
        listed.roundTrip(listFolders);
        listed.roundTrip(inboxUnread);
        listed.roundTrip(selectInbox);
        click.listedFetch.push_back(test::elapsedMs([&] {
            listed.roundTrip(selectLarge);
            listed.roundTrip(fetchNewest);
        }));
    };
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            ours();
            floor();
        } else {
            floor();
            ours();
        }
    }
    std::vector<double> floors, listedFloors, serverRatios, offlineRatios, listedServerRatios;
    for (int i = 0; i < rounds; ++i) {
        floors.push_back(click.fetch[size_t(i)] + click.paint[size_t(i)]);
        listedFloors.push_back(click.listedFetch[size_t(i)] + click.paint[size_t(i)]);
        serverRatios.push_back(click.server[size_t(i)] / floors.back());
        offlineRatios.push_back(click.offline[size_t(i)] / floors.back());
        listedServerRatios.push_back(click.server[size_t(i)] / listedFloors.back());
    }
    const double floorMs = test::median(floors);
    const double listedFloorMs = test::median(listedFloors);
    std::printf("click on the %d-message folder to its newest %d rows painted (medians):\n", kLarge.messages, kPage);
    std::printf("  floor: raw IMAP SELECT + FETCH of the newest %d header blocks %.2f ms + bare list view painting "
                "%d rows %.2f ms = %.2f ms\n",
                kPage, test::median(click.fetch), kPage, test::median(click.paint), floorMs);
    std::printf("  from the server (offline copy empty): %8.2f ms, ratio %.2f, rounds' ratio %.2f (goal 1.3)\n",
                test::median(click.server), test::median(click.server) / floorMs, test::median(serverRatios));
    std::printf("  from the offline copy:                %8.2f ms, ratio %.2f, rounds' ratio %.2f (goal 1.3)\n",
                test::median(click.offline), test::median(click.offline) / floorMs, test::median(offlineRatios));
    std::printf("  floor on a session that listed the folders first (LIST and STATUS untimed, as the window's "
                "session): SELECT + FETCH %.2f ms + painting = %.2f ms, %.2f times the plain floor\n",
                test::median(click.listedFetch), listedFloorMs, listedFloorMs / floorMs);
    std::printf("  from the server against that floor:  ratio %.2f, rounds' ratio %.2f\n",
                test::median(click.server) / listedFloorMs, test::median(listedServerRatios));

    // (b) scrolling each large folder.
    bool withinFrames = true;
    for (const Folder &folder : {kMedium, kLarge}) {
        bench.click(folder.path);
        bench.settle(folder.path);
        const Scrolling scrolled = scrollThrough(bench, folder.path);
        const double slowest = scrolled.steps.empty() ? 0 : *std::max_element(scrolled.steps.begin(), scrolled.steps.end());
        const double p99 = percentile(scrolled.steps, 0.99);
        withinFrames = withinFrames && slowest < kFrameMs;
        std::printf("scrolling the %d-message folder: %d rows loaded (%zu older pages), %zu wheel steps of %d px: "
                    "median %.2f ms, p99 %.2f ms, slowest %.2f ms (frame %.0f ms): %s\n",
                    folder.messages, scrolled.rows, scrolled.pages.size(), scrolled.steps.size(), scrolled.stepPixels,
                    test::median(scrolled.steps), p99, slowest, kFrameMs,
                    slowest < kFrameMs ? "within a frame" : "OVER A FRAME");
        std::printf("  the same steps in the UI thread's CPU time: median %.2f ms, p99 %.2f ms, slowest %.2f ms\n",
                    test::median(scrolled.cpu), percentile(scrolled.cpu, 0.99),
                    *std::max_element(scrolled.cpu.begin(), scrolled.cpu.end()));
        if (!scrolled.pages.empty())
            std::printf("  older page, footer click to its rows painted: median %.2f ms, slowest %.2f ms\n",
                        test::median(scrolled.pages),
                        *std::max_element(scrolled.pages.begin(), scrolled.pages.end()));
        bench.click(kInbox);
        bench.settle(kInbox);
    }
    return withinFrames ? 0 : 1;
}

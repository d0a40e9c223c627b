// Offline mailbox cache benchmark: a refresh saves the newest page of a
// folder of 500 messages, every one with a prepared body, and the workspace
// reads the saved list back. The cache keeps the newest 50 with bodies of
// about 80 KB each (4 MB, just within the 4 MiB list budget):
//   (a) saveHeaders of the 500-message page (merge with the saved list,
//       bounding, JSON, sealing, the immediate transaction with pruning);
//   (b) messages() of the folder (read, open, decode);
// each as a ratio to its floor, measured in the same run on the same bytes:
//   save floor: AES-256-GCM sealing of the plaintext, writing the sealed
//               bytes to a file and one fdatasync;
//   read floor: AES-256-GCM opening of them and parsing the JSON text with
//               a SIMD parser (parsing alone is many times the opening, so
//               the opening alone is no fair floor for this format).
//
// Each side is timed in turns with its floor (saves once the write-ahead log
// has wrapped), so a disk whose flush time drifts weighs on both alike.
//
//   mailbox_cache_bench [iterations]            (default 20)
//   mailbox_cache_bench iterations save|read    one side only, no floors
//                                               (for a profiler)
#include "core/crypto.h"
#include "core/json.h"
#include "data/cache/mailbox_cache.h"
#include "data/cache/mailbox_cache_identity.h"
#include "data/cache/mailbox_cache_lists.h"
#include "data/cache/mailbox_snapshot_cipher.h"
#include "support/memory_secure_store.h"
#include "support/async_test.h"
#include "support/bench_timing.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <simdjson.h>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>
#include <vector>

using namespace veltrano;

namespace {

constexpr int kPageSize = 500;
constexpr int kBodyChars = 56'000;      // readable text
constexpr int kFormattedChars = 18'000; // formatted-body document

ClientAccount benchAccount()
{
    return ClientAccount({.id = "bench", .email = "bench@example.org", .username = "bench",
                          .imapHost = "imap.example.org", .imapPort = 993});
}

QString filler(int chars, int seed)
{
    static const QString words = QStringLiteral("the quick brown fox jumps over a lazy dog, ünïcödé text ");
    QString text;
    text.reserve(chars);
    for (int i = seed; text.size() < chars; ++i)
        text += words.at(i % words.size());
    text.truncate(chars);
    return text;
}

QList<MailItem> benchPage()
{
    QList<MailItem> page;
    for (int uid = kPageSize; uid > 0; --uid) {
        page.append(MailItem({
            .uid = uid,
            .validity = 42,
            .folder = "INBOX",
            .from = QStringLiteral("Sender %1").arg(uid % 97),
            .email = QStringLiteral("sender%1@example.org").arg(uid % 97),
            .subject = QStringLiteral("Benchmark message %1").arg(uid),
            .body = filler(kBodyChars, uid),
            .formattedBody = filler(kFormattedChars, uid * 7),
            .date = QDateTime::fromSecsSinceEpoch(1'800'000'000 + uid, Qt::UTC),
            .bodyLoaded = true,
            .attachments = {MailAttachment("report.pdf", 120'000)},
            .toAddresses = {"bench@example.org"},
        }));
    }
    return page;
}

// Processor time of the calling thread, in milliseconds.
double threadCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Medians of `iterations` runs of `side` and of `floor`, taken in turns
// after `warmUps` runs of each.
test::Comparison compareAfter(int warmUps, int iterations, const std::function<void()> &side,
                              const std::function<void()> &floor)
{
    for (int i = 0; i < warmUps; ++i) {
        side();
        floor();
    }
    return test::compare(iterations, side, floor);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int iterations = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
    const QByteArray side = argc > 2 ? QByteArray(argv[2]) : QByteArray();
    if (!side.isEmpty() && side != "save" && side != "read") {
        std::fprintf(stderr, "usage: mailbox_cache_bench [iterations [save|read]]\n");
        return 2;
    }

    QTemporaryDir dir;
    MemorySecureStore secure;
    std::unique_ptr<MailboxCache> cache =
        test::runTask(MailboxCache::open(dir.filePath("mail-cache.db"), MailCacheVault(secure)));
    const ClientAccount account = benchAccount();
    const QList<MailItem> page = benchPage();

    // The bytes the cache seals: the bounded page in its offline form.
    const QByteArray plaintext = MailboxSnapshotCipher::plaintext(mail_cache::boundedMessageList(page));
    const QByteArray key = RandomSource::secure().bytes(crypto::aes256KeyBytes);
    const QByteArray associated =
        MailboxSnapshotCipher::associatedData(mail_cache::scopeOf(account), mail_cache::messageListName("INBOX"));
    QByteArray sealed;

    const auto saveOnce = [&] { test::runTask(cache->saveHeaders(account, "INBOX", page)); };
    const auto readOnce = [&] {
        const QList<MailItem> saved = test::runTask(cache->messages(account, "INBOX"));
        if (std::count_if(saved.begin(), saved.end(), [](const MailItem &m) { return m.bodyLoaded(); })
            != mail_cache::kMaxStoredMessages) {
            std::fprintf(stderr, "the bodies no longer fit the list budget\n");
            std::exit(1);
        }
    };
    if (!side.isEmpty()) {
        if (side == "read")
            saveOnce();
        const std::function<void()> run = side == "save" ? std::function<void()>(saveOnce) : readOnce;
        run();
        std::vector<double> times, threadTimes;
        for (int i = 0; i < iterations; ++i) {
            const double before = threadCpuMs();
            times.push_back(test::elapsedMs(run));
            threadTimes.push_back(threadCpuMs() - before);
        }
        const double ms = test::median(times);
        test::runTask(cache->close());
        // The fastest run and the calling thread's processor time too: on a
        // loaded machine they show a change that the median's noise hides.
        std::printf("mailbox cache: %s %8.2f ms, median of %d; fastest %.2f ms; calling thread's CPU %.2f ms\n",
                    side.constData(), ms, iterations, *std::min_element(times.begin(), times.end()),
                    test::median(threadTimes));
        return 0;
    }
    const int floorFile = ::open(dir.filePath("floor").toLocal8Bit().constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (floorFile < 0)
        std::abort();
    // Saves are timed once the write-ahead log has wrapped: until its first
    // checkpoint (1,000 pages of 64 KiB, some 12 saves of this list) every
    // commit also grows the log file, a cost of the first saves after the
    // cache is opened only.
    constexpr int kSavesToWrapTheLog = 16;
    const test::Comparison save = compareAfter(kSavesToWrapTheLog, iterations, saveOnce, [&] {
        sealed = crypto::aes256GcmSeal(key, RandomSource::secure().bytes(crypto::gcmNonceBytes), plaintext, associated);
        if (::pwrite(floorFile, sealed.constData(), size_t(sealed.size()), 0) != sealed.size()
            || ::fdatasync(floorFile) != 0)
            std::abort();
    });
    ::close(floorFile);
    const QByteArray nonce = RandomSource::secure().bytes(crypto::gcmNonceBytes);
    const QByteArray sealedOnce = crypto::aes256GcmSeal(key, nonce, plaintext, associated);
    simdjson::dom::parser parser;
    const test::Comparison read = compareAfter(1, iterations, readOnce, [&] {
        const QByteArray opened = crypto::aes256GcmOpen(key, nonce, sealedOnce, associated);
        simdjson::dom::element root;
        if (opened.size() != plaintext.size() || parser.parse(opened.constData(), size_t(opened.size())).get(root)
            || !root.is_array())
            std::abort();
    });
    const MailboxCacheUsage usage = cache->usage();
    test::runTask(cache->close());

    std::printf("mailbox cache: %d-message page, %d stored with bodies, %.2f MB plaintext, %.2f MB stored text, "
                "median of %d\n",
                kPageSize, mail_cache::kMaxStoredMessages, plaintext.size() / 1e6, usage.bytes / 1e6,
                iterations);
    std::printf("  (a) saveHeaders  %8.2f ms   floor (seal, write, fdatasync) %7.2f ms   ratio %6.1f\n", save.ours,
                save.baseline, save.ratio());
    std::printf("  (b) messages     %8.2f ms   floor (open, SIMD JSON parse)  %7.2f ms   ratio %6.1f\n", read.ours,
                read.baseline, read.ratio());
    std::printf("  save + read      %8.2f ms   floor                          %7.2f ms   ratio %6.1f\n",
                save.ours + read.ours, save.baseline + read.baseline,
                (save.ours + read.ours) / (save.baseline + read.baseline));
    return 0;
}

// Message content throughput: HTML to formatted body plus readable text
// against the floor: the HTML parser's own parse of the same UTF-8 bytes plus
// a walk of its tree in C, measured in the same run. Two corpora:
//  - 20 generated newsletter-like messages (layout tables, some inline
//    styles, a style sheet, pictures, links and buttons) of 10 KiB to 1 MiB;
//  - several hundred messages shaped like commercial mail (CSS inlined on
//    nearly every element, nested layout tables, many distinct style texts,
//    20-300 KB), written into the build folder by commercial_mail_corpus.py.
// Also times the hostile shapes whose bounds the content rules promise (a
// flat document of 150,000 elements, 50,000 nested elements followed by a
// paragraph) and the peak memory of a process that prepares the 1 MiB
// message: this program's own (every library of the application loaded) and
// message_content_memory's (only the preparation's libraries).
//
//   bench_message_content [seconds-per-measurement] [commercial-mail-folder]
//                                                   (default 0.3; five per message)
//   bench_message_content profile [seconds] [bytes|flat|commercial]
//                                                   only one message (the largest, one of
//                                                   about `bytes`, or the flat document of
//                                                   150,000 elements) or the commercial
//                                                   corpus, for a profiler
//   bench_message_content memory                    prepares the 1 MiB message once and
//                                                   prints the process's peak memory (KiB)
//                                                   at the start, before and after preparing
//   bench_message_content digest [folder...]        a digest of both outputs of every
//                                                   message of both corpora and of every
//                                                   file in the folders (fuzz seeds, say):
//                                                   equal digests before and after a change
//                                                   show that it changed no output

#include "mail/content/css_sanitizer.h"
#include "mail/content/formatted_body_decoder.h"
#include "mail/content/formatted_html_body.h"
#include "mail/content/html_document.h"
#include "mail/content/prepared_body_texts.h"
#include "mail/content/readable_message_body.h"

#include "core/errors.h"
#include "core/memory_reuse.h"

#include "newsletter_messages.h"

#include <gumbo.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace veltrano::bench;
using namespace veltrano::content;

namespace {

// CPU time of this thread in seconds: other work on a shared machine does
// not count, so ratios measured at different moments stay comparable.
double cpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// CPU seconds per call of each, measured in turns so that all of them see
// the same state of the machine: the best batch of each over at least
// `minSeconds` in all and at least five turns.
std::vector<double> secondsPerCallInTurns(const std::vector<std::function<void()>> &calls, double minSeconds)
{
    std::vector<double> best(calls.size(), 1e9);
    std::vector<int> batch(calls.size(), 1);
    const double start = cpuSeconds();
    for (int turn = 0; turn < 5 || cpuSeconds() - start < minSeconds; ++turn) {
        for (size_t k = 0; k < calls.size(); ++k) {
            const double before = cpuSeconds();
            for (int i = 0; i < batch[k]; ++i)
                calls[k]();
            const double seconds = cpuSeconds() - before;
            best[k] = std::min(best[k], seconds / batch[k]);
            if (seconds < 0.02)
                batch[k] *= 2;
        }
    }
    return best;
}

// Seconds per call: the best of repeated batches over at least `minSeconds`.
double secondsPerCall(const std::function<void()> &call, double minSeconds)
{
    return secondsPerCallInTurns({call}, minSeconds).front();
}

// The floor: the parser's own parse of UTF-8 bytes and one walk over every
// node of its tree, reading each text and attribute, as a C program would.
std::size_t parseAndWalk(const QByteArray &utf8)
{
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0; // as the adapter parses
    GumboOutput *output = gumbo_parse_with_options(&options, utf8.constData(), size_t(utf8.size()));
    std::size_t seen = 0;
    std::vector<const GumboNode *> stack{output->document};
    while (!stack.empty()) {
        const GumboNode *node = stack.back();
        stack.pop_back();
        ++seen;
        const GumboVector *children = nullptr;
        if (node->type == GUMBO_NODE_DOCUMENT) {
            children = &node->v.document.children;
        } else if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
            children = &node->v.element.children;
            for (unsigned a = 0; a < node->v.element.attributes.length; ++a)
                seen += std::strlen(static_cast<const GumboAttribute *>(node->v.element.attributes.data[a])->value);
        } else {
            seen += std::strlen(node->v.text.text);
        }
        if (children) {
            for (unsigned i = children->length; i-- > 0;)
                stack.push_back(static_cast<const GumboNode *>(children->data[i]));
        }
    }
    gumbo_destroy_output(&options, output);
    return seen;
}

// Both outputs of body preparation, as the mail gateway asks for them.
void prepareBody(const QString &html)
{
    (void)preparedBodyTexts(html, std::nullopt, html);
}

// 150,000 elements in paragraphs, each with a bold word.
QString flatDocument()
{
    return u"<p>x<b>y</b>"_qs.repeated(75'000);
}

long peakKilobytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The process's peak resident memory (kernel's high-water mark) in KiB.
long residentHighWaterKilobytes()
{
    QFile status(u"/proc/self/status"_qs);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    }
    return -1;
}

// One timed run of a hostile shape (best of a few), with the growth of the
// process's peak memory while it ran.
void hostile(const char *what, const QString &html, double limitSeconds)
{
    const long before = peakKilobytes();
    const double seconds = secondsPerCall([&] { prepareBody(html); }, 0.2);
    const long grown = peakKilobytes() - before;
    const QByteArray utf8 = html.toUtf8();
    const double floor = secondsPerCall([&] { (void)parseAndWalk(utf8); }, 0.2);
    std::printf("%-36s %8.1f ms (limit %.0f ms, %s; floor %.1f ms, ratio %.2f); peak memory %ld MiB (+%ld KiB)\n",
                what, seconds * 1e3, limitSeconds * 1e3, seconds <= limitSeconds ? "ok" : "OVER", floor * 1e3,
                seconds / floor, peakKilobytes() / 1024, grown);
}

// The peak memory of preparing the 1 MiB message once, in two fresh
// processes: this program started again in its "memory" mode (every library
// of the application loaded), and the probe that links only what the
// preparation needs. Each reports its high-water mark before and after, so
// that what the preparation adds shows apart from the process's baseline.
void largestMessageMemory()
{
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return;
    const auto run = [](const std::string &command, long *before, long *after) {
        *before = *after = -1;
        FILE *child = popen(command.c_str(), "r");
        if (!child)
            return;
        long start = -1;
        if (std::fscanf(child, "%ld %ld %ld", &start, before, after) != 3)
            *before = *after = -1;
        pclose(child);
    };
    constexpr long kLimitKilobytes = 30 * 1000 * 1000 / 1024;
    const auto megabytes = [](long kilobytes) { return double(kilobytes) * 1024 / 1e6; };
    long before = -1;
    long after = -1;
    run("'" + std::string(self, size_t(length)) + "' memory", &before, &after);
    std::printf("1 MiB newsletter, one preparation in a fresh process of the application's libraries: peak memory "
                "%.1f MB, %.1f MB before preparing (preparing adds %.1f MB)\n",
                megabytes(after), megabytes(before), megabytes(after - before));
    run("'" VELTRANO_CONTENT_MEMORY_PROBE "'", &before, &after);
    std::printf("1 MiB newsletter, one preparation in a process of only the preparation's libraries: peak memory "
                "%.1f MB (limit 30 MB, %s), %.1f MB before preparing (preparing adds %.1f MB)\n",
                megabytes(after), after > 0 && after < kLimitKilobytes ? "ok" : "OVER", megabytes(before),
                megabytes(after - before));
}

struct Message {
    QString html;
    QByteArray utf8;
};

// The messages of the commercial mail corpus, in the order of their names.
std::vector<Message> commercialMail(const QString &folder)
{
    std::vector<Message> messages;
    const QDir dir(folder);
    for (const QString &name : dir.entryList({u"*.html"_qs}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        Message message;
        message.utf8 = file.readAll();
        message.html = QString::fromUtf8(message.utf8);
        messages.push_back(std::move(message));
    }
    return messages;
}

// The work measured must be valid work: the body decodes, the text is real.
bool preparesValidly(const QString &html)
{
    const std::optional<QString> body = formattedHtmlBody(html);
    const QString text = readableMessageBody(html, std::nullopt);
    try {
        if (!body || decodeFormattedBody(*body).isEmpty() || text.size() < 100)
            throw veltrano::FormatError(u"no content"_qs);
    } catch (const veltrano::FormatError &error) {
        std::fprintf(stderr, "bench: the converted message does not decode: %s\n", error.what());
        return false;
    }
    return true;
}

// The whole commercial corpus per measurement, every conversion in turns.
bool commercialCorpus(const QString &folder, double minSeconds)
{
    const std::vector<Message> messages = commercialMail(folder);
    if (messages.empty()) {
        std::fprintf(stderr, "bench: no commercial mail corpus in %s\n", qPrintable(folder));
        return false;
    }
    double bytes = 0;
    qsizetype smallest = messages.front().utf8.size();
    qsizetype largest = 0;
    for (const Message &message : messages) {
        if (!preparesValidly(message.html))
            return false;
        bytes += double(message.utf8.size());
        smallest = std::min(smallest, message.utf8.size());
        largest = std::max(largest, message.utf8.size());
    }
    const auto each = [&](const std::function<void(const Message &)> &call) {
        return [&messages, call] {
            for (const Message &message : messages)
                call(message);
        };
    };
    const std::vector<double> seconds = secondsPerCallInTurns(
        {each([](const Message &m) { (void)parseAndWalk(m.utf8); }),
         each([](const Message &m) { (void)HtmlDocument::parse(m.html); }),
         each([](const Message &m) { (void)formattedHtmlBody(m.html); }),
         each([](const Message &m) { (void)readableMessageBody(m.html, std::nullopt); }),
         each([](const Message &m) { prepareBody(m.html); })},
        minSeconds);
    const double floor = seconds[0];
    std::printf("\ncommercial mail corpus: %zu messages of %.0f to %.0f KiB, %.1f MB in all\n", messages.size(),
                double(smallest) / 1024, double(largest) / 1024, bytes / 1e6);
    std::printf("  floor (parser's own parse + walk) %.1f ms; adapter parse %.2f, formatted body %.2f, "
                "readable text %.2f\n",
                floor * 1e3, seconds[1] / floor, seconds[2] / floor, seconds[3] / floor);
    std::printf("  formatted + readable, each on its own: %.2f\n", (seconds[2] + seconds[3]) / floor);
    std::printf("ratio of both outputs to the floor (commercial mail): %.2f (goal 2.00) %s\n", seconds[4] / floor,
                seconds[4] / floor <= 2 ? "ok" : "OVER");
    return true;
}

// One line per input: its name and a digest of its formatted body and
// readable text, as the gateway prepares them, and of the input read as a
// style sheet and as an inline style; then a digest of all lines.
int digests(const QStringList &folders)
{
    std::vector<std::pair<QString, QString>> inputs;
    for (int i = 0; i < 20; ++i) {
        const auto bytes = qsizetype(10'240.0 * std::pow(kLargest / 10'240.0, double(i) / 19));
        inputs.emplace_back(u"newsletter-%1"_qs.arg(i), newsletter(bytes, std::uint64_t(i)));
    }
    inputs.emplace_back(u"flat"_qs, flatDocument());
    for (const QString &folder : QStringList{QString::fromUtf8(VELTRANO_COMMERCIAL_MAIL_DIR)} + folders) {
        const QDir dir(folder);
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                inputs.emplace_back(dir.dirName() + u'/' + name, QString::fromUtf8(file.readAll()));
        }
    }
    QCryptographicHash all(QCryptographicHash::Sha256);
    for (const auto &[name, html] : inputs) {
        const PreparedBodyTexts texts = preparedBodyTexts(html, std::nullopt, html);
        QCryptographicHash one(QCryptographicHash::Sha256);
        one.addData(texts.formatted ? texts.formatted->toUtf8() : QByteArray("(none)"));
        one.addData(QByteArray(1, '\0'));
        one.addData(texts.readable.toUtf8());
        // Each input read as CSS too: a sheet and an inline style.
        one.addData(QByteArray(1, '\0'));
        one.addData(_sanitizeStyleSheet(html).toUtf8());
        one.addData(QByteArray(1, '\0'));
        one.addData(_sanitizeDeclarations(html).toUtf8());
        const QByteArray line = name.toUtf8() + ' ' + one.result().toHex() + '\n';
        all.addData(line);
        std::fputs(line.constData(), stdout);
    }
    std::printf("all %zu %s\n", inputs.size(), all.result().toHex().constData());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    veltrano::keepFreedMemoryForReuse(); // as the application does
    if (argc > 1 && std::strcmp(argv[1], "digest") == 0) {
        QStringList folders;
        for (int i = 2; i < argc; ++i)
            folders << QString::fromLocal8Bit(argv[i]);
        return digests(folders);
    }
    if (argc > 1 && std::strcmp(argv[1], "memory") == 0) {
        const long start = residentHighWaterKilobytes();
        const QString html = newsletter(qsizetype(kLargest), 19);
        const long before = residentHighWaterKilobytes();
        prepareBody(html);
        std::printf("%ld %ld %ld\n", start, before, residentHighWaterKilobytes());
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "profile") == 0) {
        const bool flat = argc > 3 && std::strcmp(argv[3], "flat") == 0;
        const bool commercial = argc > 3 && std::strcmp(argv[3], "commercial") == 0;
        const double bytes = argc > 3 && !flat && !commercial ? std::atof(argv[3]) : kLargest;
        std::vector<Message> messages;
        if (commercial)
            messages = commercialMail(QString::fromUtf8(VELTRANO_COMMERCIAL_MAIL_DIR));
        else
            messages.push_back({flat ? flatDocument() : newsletter(qsizetype(bytes), 19), {}});
        const double seconds = argc > 2 ? std::atof(argv[2]) : 5;
        const double start = cpuSeconds();
        int calls = 0;
        while (cpuSeconds() - start < seconds) {
            for (const Message &message : messages)
                prepareBody(message.html);
            ++calls;
        }
        std::printf("%d calls, %.1f ms each\n", calls, (cpuSeconds() - start) * 1e3 / calls);
        return 0;
    }
    const double minSeconds = argc > 1 ? std::atof(argv[1]) : 0.3;
    const QString commercialFolder = argc > 2 ? QString::fromLocal8Bit(argv[2])
                                              : QString::fromUtf8(VELTRANO_COMMERCIAL_MAIL_DIR);

    // First, while this process is small.
    largestMessageMemory();

    // Measured before the corpus so that its peak memory is its own.
    QString deep = u"<div>"_qs.repeated(50'000) + u"deep text"_qs + u"</div>"_qs.repeated(50'000)
        + u"<p>The paragraph after the nest.</p>"_qs;
    hostile("50,000 nested divs and a paragraph", deep, 0.1);
    deep.clear();

    std::printf("\n%-9s %10s %10s %10s %10s %10s %10s\n", "size", "floor ms", "both ms", "parse", "formatted",
                "readable", "both");
    double floorSum = 0;
    double parseSum = 0;
    double formattedSum = 0;
    double readableSum = 0;
    double bothSum = 0;
    double bytesSum = 0;
    double largest = 0;
    const int count = 20;
    for (int i = 0; i < count; ++i) {
        // 10 KiB to 1 MiB in equal steps of the logarithm.
        const auto bytes = qsizetype(10'240.0 * std::pow(kLargest / 10'240.0, double(i) / (count - 1)));
        const QString html = newsletter(bytes, std::uint64_t(i));
        const QByteArray utf8 = html.toUtf8();
        if (!preparesValidly(html))
            return 1;

        const std::vector<double> seconds = secondsPerCallInTurns(
            {[&] { (void)parseAndWalk(utf8); }, [&] { (void)HtmlDocument::parse(html); },
             [&] { (void)formattedHtmlBody(html); }, [&] { (void)readableMessageBody(html, std::nullopt); },
             [&] { prepareBody(html); }},
            minSeconds * 5);
        const double floor = seconds[0];
        const double parse = seconds[1];
        const double formatted = seconds[2];
        const double readable = seconds[3];
        const double both = seconds[4];
        floorSum += floor;
        parseSum += parse;
        formattedSum += formatted;
        readableSum += readable;
        bothSum += both;
        bytesSum += double(utf8.size());
        if (i == count - 1)
            largest = both;
        std::printf("%-9s %10.2f %10.2f %10.2f %10.2f %10.2f %10.2f\n",
                    (QString::number(double(utf8.size()) / 1024, 'f', 0) + u" KiB"_qs).toUtf8().constData(),
                    floor * 1e3, both * 1e3, parse / floor, formatted / floor, readable / floor, both / floor);
    }
    std::printf("corpus of %d messages, %.1f MB: ratios to the parser's own parse + walk (%.1f ms):\n", count,
                bytesSum / 1e6, floorSum * 1e3);
    std::printf("  adapter parse %.2f, formatted body %.2f, readable text %.2f\n", parseSum / floorSum,
                formattedSum / floorSum, readableSum / floorSum);
    std::printf("  formatted + readable, each on its own: %.2f\n", (formattedSum + readableSum) / floorSum);
    std::printf("ratio of both outputs to the floor (newsletters): %.2f (goal 2.00) %s\n", bothSum / floorSum,
                bothSum / floorSum <= 2 ? "ok" : "OVER");
    std::printf("1 MiB newsletter, both outputs: %.1f ms (limit 150 ms) %s\n", largest * 1e3,
                largest <= 0.15 ? "ok" : "OVER");

    if (!commercialCorpus(commercialFolder, minSeconds * 5))
        return 1;

    std::printf("\n");
    hostile("150,000 elements", flatDocument(), 0.3);
    return 0;
}

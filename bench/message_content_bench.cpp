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
// message.
//
//   bench_message_content [seconds-per-measurement] [commercial-mail-folder]
//                                                   (default 0.3; five per message)
//   bench_message_content profile [seconds] [bytes|flat|commercial]
//                                                   only one message (the largest, one of
//                                                   about `bytes`, or the flat document of
//                                                   150,000 elements) or the commercial
//                                                   corpus, for a profiler
//   bench_message_content memory                    prepares the 1 MiB message once and
//                                                   prints the process's peak memory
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

using namespace veltrano::content;

namespace {

// A fixed pseudo-random sequence, so every run measures the same messages.
class Words {
public:
    explicit Words(std::uint64_t seed = 0) : _state(0x5eed + seed) {}

    QString next()
    {
        static const QStringList words = {
            u"offer"_qs,  u"weekly"_qs,   u"update"_qs, u"members"_qs, u"discover"_qs, u"new"_qs,   u"season"_qs,
            u"collection"_qs, u"free"_qs, u"shipping"_qs, u"today"_qs, u"only"_qs,  u"your"_qs,  u"account"_qs,
            u"read"_qs,   u"more"_qs,     u"event"_qs,  u"tickets"_qs, u"city"_qs,    u"guide"_qs, u"the"_qs,
            u"and"_qs,    u"for"_qs,      u"with"_qs,   u"caf\u00e9"_qs, u"na\u00efve"_qs, u"\u2014"_qs};
        _state = _state * 6364136223846793005ULL + 1442695040888963407ULL;
        return words[int((_state >> 33) % std::uint64_t(words.size()))];
    }
    QString sentence(int count)
    {
        QStringList out;
        for (int i = 0; i < count; ++i)
            out << next();
        out[0][0] = out[0][0].toUpper();
        return out.join(u' ') + u'.';
    }

private:
    std::uint64_t _state;
};

QString article(Words &words, int index)
{
    const QString n = QString::number(index);
    return u"<tr><td class=\"col\" style=\"padding:16px 24px;font-family:Arial,sans-serif;color:#333333\">"
           u"<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\"><tr>"
           u"<td width=\"160\" valign=\"top\"><a href=\"https://shop.example.com/item/"_qs
        + n + u"?utm_source=news&amp;utm_medium=email\"><img src=\"https://cdn.example.com/img/"_qs + n
        + u".jpg\" width=\"150\" height=\"100\" alt=\""_qs + words.sentence(3)
        + u"\" style=\"display:block;border:0\"></a></td>"
          u"<td valign=\"top\" style=\"padding-left:12px\"><h2 style=\"margin:0;font-size:20px\">"_qs
        + words.sentence(5) + u"</h2><p style=\"margin:8px 0;line-height:1.5\">"_qs + words.sentence(18)
        + u" <b>"_qs + words.sentence(4) + u"</b> "_qs + words.sentence(12)
        + u" <a href=\"https://example.com/story/"_qs + n + u"\" style=\"color:#0066cc\">"_qs + words.sentence(2)
        + u"</a></p><ul style=\"margin:0;padding-left:18px\"><li>"_qs + words.sentence(6) + u"</li><li>"_qs
        + words.sentence(7) + u"</li></ul>"
          u"<table cellpadding=\"0\" cellspacing=\"0\"><tr><td align=\"center\" bgcolor=\"#ff6600\" "
          u"style=\"border-radius:4px\"><a href=\"https://shop.example.com/buy/"_qs
        + n + u"\" style=\"background-color:#ff6600;padding:10px 18px;color:#ffffff;text-decoration:none\">"
              u"Shop now</a></td></tr></table>"
              u"<img src=\"https://track.example.com/o/"_qs
        + n + u".gif\" width=\"1\" height=\"1\" alt=\"\"></td></tr></table></td></tr>"_qs;
}

// A message of about `bytes` UTF-8 bytes; `seed` varies the words.
QString newsletter(qsizetype bytes, std::uint64_t seed = 0)
{
    Words words(seed);
    QString sheet;
    for (int i = 0; i < 40; ++i)
        sheet += u".c%1{color:#333;font-size:%2px;padding:4px} td.c%1 a{color:#06c}\n"_qs.arg(i).arg(12 + i % 8);
    const QString head = u"<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Weekly news</title><style>"_qs
        + sheet + u"@media (max-width:600px){.col{width:100%!important}}</style></head>"_qs
        + u"<body style=\"margin:0;background:#f4f4f4\"><div class=\"preheader\" style=\"display:none\">"_qs
        + words.sentence(12) + u"</div><center><table width=\"600\" align=\"center\" cellpadding=\"0\" "_qs
        + u"cellspacing=\"0\" style=\"background:#ffffff\">"_qs;
    const QString tail = u"<tr><td style=\"padding:24px;font-size:12px;color:#999\" align=\"center\">"_qs
        + words.sentence(20) + u" <a href=\"https://example.com/unsubscribe\">Unsubscribe</a></td></tr>"_qs
        + u"</table></center></body></html>"_qs;
    QString body;
    qsizetype size = head.toUtf8().size() + tail.toUtf8().size();
    for (int i = 0; size < bytes; ++i) {
        const QString next = article(words, i);
        body += next;
        size += next.toUtf8().size();
    }
    return head + body + tail;
}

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

// The largest message stays below the 1 MiB that the conversions accept,
// whatever the last article adds.
constexpr double kLargest = 1'040'000;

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

// Peak memory of a fresh process that prepares the 1 MiB message once: this
// program started again in its "memory" mode, so that nothing measured here
// before counts.
void largestMessageMemory()
{
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return;
    const std::string command = "'" + std::string(self, size_t(length)) + "' memory";
    FILE *child = popen(command.c_str(), "r");
    if (!child)
        return;
    long before = -1;
    long after = -1;
    if (std::fscanf(child, "%ld %ld", &before, &after) != 2)
        before = after = -1;
    pclose(child);
    constexpr long kLimitKilobytes = 30 * 1000 * 1000 / 1024;
    std::printf("1 MiB newsletter, one preparation in a fresh process: peak memory %.1f MB (limit 30 MB, %s); "
                "%.1f MB before preparing\n",
                double(after) * 1024 / 1e6, after > 0 && after < kLimitKilobytes ? "ok" : "OVER",
                double(before) * 1024 / 1e6);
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
    if (argc > 1 && std::strcmp(argv[1], "digest") == 0) {
        QStringList folders;
        for (int i = 2; i < argc; ++i)
            folders << QString::fromLocal8Bit(argv[i]);
        return digests(folders);
    }
    if (argc > 1 && std::strcmp(argv[1], "memory") == 0) {
        const QString html = newsletter(qsizetype(kLargest), 19);
        const long before = residentHighWaterKilobytes();
        prepareBody(html);
        std::printf("%ld %ld\n", before, residentHighWaterKilobytes());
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

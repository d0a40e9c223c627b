#include "mail/content/formatted_html_body.h"

#include "core/json_bulk.h"
#include "mail/content/content_text.h"
#include "mail/content/formatted_body_format.h"
#include "mail/content/formatted_run_text.h"
#include "mail/content/formatted_run_writer.h"
#include "mail/content/hidden_email_elements.h"
#include "mail/content/html_document.h"
#include "mail/content/safe_message_html.h"

#include <algorithm>

namespace veltrano::content {
namespace {

const QString kShortenedNotice = QStringLiteral("\n\n[Message shortened. Open the full message in webmail.]");

// Room kept in the byte budget of a version 1 body for the notice and the
// object around the runs.
constexpr qsizetype kNoticeBytes = 256;

void appendJsonMember(QByteArray &out, const char *key, const QString &text)
{
    out += key;
    json::appendString(text, out);
}

void appendJsonMember(QByteArray &out, const char *key, int number)
{
    out += key;
    out += QByteArray::number(number);
}

// A run as the JSON writer writes the object of its keys, in their order.
QByteArray runJson(const FormattedRun &run)
{
    QByteArray out;
    out.reserve(run.text.size() + 16);
    appendJsonMember(out, "{\"t\":", run.text);
    const FormattedRunStyle &s = run.style;
    if (run.isPicture()) {
        appendJsonMember(out, ",\"m\":", run.picture);
        if (!run.alt.isEmpty())
            appendJsonMember(out, ",\"a\":", run.alt);
    }
    if (s.bold)
        out += ",\"b\":true";
    if (s.italic)
        out += ",\"i\":true";
    if (s.underline)
        out += ",\"u\":true";
    if (s.strike)
        out += ",\"s\":true";
    if (s.code)
        out += ",\"c\":true";
    if (s.heading != 0)
        appendJsonMember(out, ",\"h\":", s.heading);
    if (!s.link.isEmpty())
        appendJsonMember(out, ",\"l\":", s.link);
    if (s.button)
        out += ",\"k\":true";
    if (s.alignment != 0)
        appendJsonMember(out, ",\"q\":", s.alignment);
    if (run.width)
        appendJsonMember(out, ",\"w\":", *run.width);
    if (run.height)
        appendJsonMember(out, ",\"z\":", *run.height);
    out += '}';
    return out;
}

// Each run as the JSON writer writes it, written once: the byte budget
// counts these texts and the runs array joins them.
using RunTexts = std::vector<QByteArray>;

// Runs that repeat a long link can make a body larger than the decoder
// reads from a small message; the runs at the end that do not fit the
// byte budget are cut like any other content over a limit.
bool cutToByteBudget(FormattedRunWriter &writer, RunTexts &texts)
{
    std::vector<FormattedRun> &runs = writer.runs();
    qsizetype bytes = 0;
    texts.reserve(runs.size());
    for (const FormattedRun &run : runs) {
        texts.push_back(runJson(run));
        bytes += qsizetype(texts.back().size()) + 1;
    }
    if (bytes <= kMaxFormattedBodyBytes - kNoticeBytes)
        return false;
    while (!runs.empty() && bytes > kMaxFormattedBodyBytes - kNoticeBytes) {
        bytes -= qsizetype(texts.back().size()) + 1;
        texts.pop_back();
        writer.removeLastRun();
    }
    return true;
}

// The runs array of a document as JSON text, or nothing when no run is left.
std::optional<QByteArray> formattedRunsOf(const HtmlDocument &document, const QSet<const HtmlNode *> &hidden)
{
    FormattedRunWriter writer(document, hidden);
    std::vector<FormattedRun> &runs = writer.runs();
    for (FormattedRun &run : runs) {
        if (!run.isPicture())
            run.text = _compactLayoutWhitespace(run.text);
    }
    std::erase_if(runs, [](const FormattedRun &run) { return !run.isPicture() && run.text.isEmpty(); });
    cleanFormattedRunEnds(
        runs, [](const FormattedRun &run) { return run.isPicture(); },
        [](const FormattedRun &run) { return run.text; },
        [](FormattedRun &run, QString text) { run.text = std::move(text); });

    RunTexts texts;
    const bool overBudget = cutToByteBudget(writer, texts);
    if (!runs.empty() && (writer.truncated() || overBudget)) {
        // Only the last run changes or goes from here on; `unchanged` runs
        // keep their written texts.
        size_t unchanged = runs.size();
        const auto lastChanges = [&] { unchanged = std::min(unchanged, runs.empty() ? 0 : runs.size() - 1); };
        while (qsizetype(runs.size()) >= kMaxFormattedRuns) {
            writer.removeLastRun();
            lastChanges();
        }
        // The running count, not the texts as they now are, decides the room.
        while (!runs.empty() && writer.total() + kShortenedNotice.size() > kMaxFormattedTextUnits) {
            const qsizetype excess = writer.total() + kShortenedNotice.size() - kMaxFormattedTextUnits;
            lastChanges();
            if (runs.back().text.size() > excess)
                writer.shortenLastRun(excess);
            else
                writer.removeLastRun();
        }
        if (!runs.empty()) {
            lastChanges();
            writer.add(kShortenedNotice, FormattedRunStyle{});
        }
        texts.resize(std::min(texts.size(), unchanged));
        for (size_t i = texts.size(); i < runs.size(); ++i)
            texts.push_back(runJson(runs[i]));
    }
    if (runs.empty())
        return std::nullopt;
    // The array as the JSON writer writes it: "[" + runs joined by "," + "]".
    qsizetype size = 2 + qsizetype(texts.size());
    for (const QByteArray &text : texts)
        size += text.size();
    QByteArray array;
    array.reserve(size);
    array += '[';
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0)
            array += ',';
        array += texts[i];
    }
    array += ']';
    return array;
}

QString versionOne(const QByteArray &runs)
{
    return QString::fromUtf8("{\"v\":1,\"runs\":" + runs + "}");
}

// {"v":3,"html":<document>,"runs":<runs>} as the JSON writer writes it.
QString versionThree(const QString &document, const QByteArray &runs)
{
    QString text = u"{\"v\":3,\"html\":"_qs;
    // The document and the runs in one allocation, without taking the
    // document through UTF-8 and back.
    json::appendString(document, text, runs.size() + 16);
    text += u",\"runs\":";
    text += QString::fromUtf8(runs);
    text += u'}';
    return text;
}

} // namespace

std::optional<QString> _formattedRunBody(const QString &html)
{
    if (utf8SizeOver(html, kMaxFormattedBodyBytes))
        return std::nullopt;
    const HtmlDocument document = HtmlDocument::parse(html);
    const std::optional<QByteArray> runs = formattedRunsOf(document, hiddenEmailElements(document));
    if (!runs)
        return std::nullopt;
    return versionOne(*runs);
}

std::optional<QString> formattedHtmlBody(const QString &html)
{
    if (utf8SizeOver(html, kMaxFormattedBodyBytes))
        return std::nullopt;
    HtmlDocument document = HtmlDocument::parse(html);
    return formattedBodyOf(document, hiddenEmailElements(document));
}

std::optional<QString> formattedBodyOf(HtmlDocument &document, const QSet<const HtmlNode *> &hidden)
{
    // One parse serves both: the runs are read before the safe document
    // edits the tree.
    const std::optional<QByteArray> runs = formattedRunsOf(document, hidden);
    if (!runs)
        return std::nullopt;
    const std::optional<QString> safe = safeMessageHtmlOf(document);
    if (!safe)
        return versionOne(*runs);
    const QString text = versionThree(*safe, *runs);
    // The document's escapes in JSON can pass the decoder's size limit; the
    // runs alone always fit.
    if (utf8SizeOver(text, kMaxFormattedBodyBytes))
        return versionOne(*runs);
    return text;
}

} // namespace veltrano::content

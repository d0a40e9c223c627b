#include "mail/content/formatted_html_body.h"

#include "core/json.h"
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

using json::Json;

const QString kShortenedNotice = QStringLiteral("\n\n[Message shortened. Open the full message in webmail.]");

// Room kept in the byte budget of a version 1 body for the notice and the
// object around the runs.
constexpr qsizetype kNoticeBytes = 256;

// The second character of a two-character JSON escape, else 0.
char shortJsonEscape(unsigned char c)
{
    switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return 0;
    }
}

bool needsJsonEscape(unsigned char c)
{
    return c < 0x20 || c == '"' || c == '\\';
}

// Appends UTF-8 code units (or ASCII in UTF-16 units) escaped as the JSON
// writer escapes them: quotes, backslashes and control characters, the rest
// as it is. The length is counted first, then the text written through a
// pointer.
template <typename Unit>
void appendJsonEscaped(std::string &out, const Unit *units, size_t size)
{
    static const char hex[] = "0123456789abcdef";
    size_t length = size;
    for (size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(units[i]);
        if (needsJsonEscape(c))
            length += shortJsonEscape(c) ? 1 : 5;
    }
    const size_t start = out.size();
    out.resize(start + length);
    char *write = out.data() + start;
    for (size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(units[i]);
        if (!needsJsonEscape(c)) {
            *write++ = char(c);
        } else if (const char escape = shortJsonEscape(c)) {
            *write++ = '\\';
            *write++ = escape;
        } else {
            for (const char e : {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]})
                *write++ = e;
        }
    }
}

// Appends `text` as a JSON string exactly as the JSON writer writes its
// UTF-8.
void appendJsonString(std::string &out, const QString &text)
{
    out += '"';
    // ASCII text (most runs, links and picture addresses) is its own UTF-8.
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; })) {
        appendJsonEscaped(out, text.utf16(), size_t(text.size()));
    } else {
        const QByteArray utf8 = text.toUtf8();
        appendJsonEscaped(out, utf8.constData(), size_t(utf8.size()));
    }
    out += '"';
}

void appendJsonMember(std::string &out, const char *key, const QString &text)
{
    out += key;
    appendJsonString(out, text);
}

void appendJsonMember(std::string &out, const char *key, int number)
{
    out += key;
    out += std::to_string(number);
}

// A run as the JSON writer writes the object of its keys, in their order.
std::string runJson(const FormattedRun &run)
{
    std::string out;
    out.reserve(size_t(run.text.size()) + 16);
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
using RunTexts = std::vector<std::string>;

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
std::optional<std::string> formattedRunsOf(const HtmlDocument &document, const QSet<const HtmlNode *> &hidden)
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
    size_t size = 2 + texts.size();
    for (const std::string &text : texts)
        size += text.size();
    std::string array;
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

QString versionOne(const std::string &runs)
{
    return QString::fromUtf8("{\"v\":1,\"runs\":" + runs + "}");
}

// Appends `text` as a JSON string exactly as the JSON writer writes it
// (quotes, backslashes and control characters escaped, everything else as
// it is), without going through UTF-8 twice. False, with nothing appended,
// for text with an unpaired surrogate, which the writer replaces. The
// length is counted first, then the text written through a pointer: a
// document escapes a quote for every attribute. Room is made for
// `followedBy` more units.
bool appendJsonString(QString &out, QStringView text, qsizetype followedBy)
{
    static const char16_t hex[] = u"0123456789abcdef";
    qsizetype length = 2;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x20 && c != u'"' && c != u'\\') {
            if (QChar::isSurrogate(c)) {
                const bool paired = QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate();
                if (!paired)
                    return false;
                ++i;
                ++length;
            }
            ++length;
        } else {
            length += shortJsonEscape(static_cast<unsigned char>(c)) ? 2 : 6;
        }
    }
    const qsizetype start = out.size();
    out.reserve(start + length + followedBy);
    out.resize(start + length);
    char16_t *write = reinterpret_cast<char16_t *>(out.data()) + start;
    *write++ = u'"';
    for (const QChar unit : text) {
        const char16_t c = unit.unicode();
        if (c >= 0x20 && c != u'"' && c != u'\\') {
            *write++ = c;
        } else if (const char escape = shortJsonEscape(static_cast<unsigned char>(c))) {
            *write++ = u'\\';
            *write++ = char16_t(escape);
        } else {
            for (const char16_t e : {u'\\', u'u', u'0', u'0', hex[c >> 4], hex[c & 15]})
                *write++ = e;
        }
    }
    *write++ = u'"';
    Q_ASSERT(write == reinterpret_cast<char16_t *>(out.data()) + out.size());
    return true;
}

// {"v":3,"html":<document>,"runs":<runs>} as the JSON writer writes it.
QString versionThree(const QString &document, const std::string &runs)
{
    QString text = u"{\"v\":3,\"html\":"_qs;
    // The document and the runs in one allocation.
    if (!appendJsonString(text, document, qsizetype(runs.size()) + 16)) {
        Json body = Json::object();
        body["v"] = 3;
        body["html"] = json::fromQString(document);
        body["runs"] = Json::parse(runs);
        return json::dumpText(body);
    }
    text += u",\"runs\":";
    text += QString::fromUtf8(runs.data(), qsizetype(runs.size()));
    text += u'}';
    return text;
}

} // namespace

std::optional<QString> _formattedRunBody(const QString &html)
{
    if (utf8SizeOver(html, kMaxFormattedBodyBytes))
        return std::nullopt;
    const HtmlDocument document = HtmlDocument::parse(html);
    const std::optional<std::string> runs = formattedRunsOf(document, hiddenEmailElements(document));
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
    const std::optional<std::string> runs = formattedRunsOf(document, hidden);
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

// HTML to formatted body and back: every body the writer makes passes the
// decoder, version 3 and version 1 carry the same runs, and the safe
// document read back holds no active content, no event handler and only
// vetted addresses.
#include "mail/content/formatted_body_decoder.h"
#include "mail/content/formatted_html_body.h"
#include "mail/content/html_document.h"
#include "mail/content/inline_image_ids.h"
#include "mail/content/stored_safe_html.h"
#include "mail/content/url_gate.h"

#include "core/errors.h"
#include "core/json.h"

#include "fuzz_check.h"

#include <QSet>
#include <QString>

#include <cstdint>

using namespace veltrano;
using namespace veltrano::content;

namespace {

// Decodes a body that the writer produced; such a body must always decode, so a FormatError traps
// here instead of being skipped.
QList<MessageStyleRun> decodedOrTrap(const QString &body)
{
    try {
        return decodeFormattedBody(body);
    } catch (const FormatError &) {
        __builtin_trap();
    }
}

void checkSafeDocument(const QString &document)
{
    // Element names that must not appear from the body element onward in the stored safe document;
    // elements met before body are not checked against this set.
    static const QSet<QString> removed = {
        u"script"_qs, u"template"_qs, u"iframe"_qs, u"frame"_qs,  u"frameset"_qs, u"object"_qs, u"embed"_qs,
        u"applet"_qs, u"canvas"_qs,   u"svg"_qs,    u"math"_qs,   u"form"_qs,     u"input"_qs,  u"textarea"_qs,
        u"select"_qs, u"option"_qs,   u"button"_qs, u"video"_qs,  u"audio"_qs,    u"source"_qs, u"track"_qs,
        u"link"_qs,   u"meta"_qs,     u"base"_qs,   u"style"_qs};
    fuzzCheck(document.toUtf8().size() <= 393'216);
    fuzzCheck(document.startsWith(u"<!doctype html><html><head>"));
    const HtmlDocument reread = HtmlDocument::parse(document);
    // inBody becomes true at the first body element in the order descendants yields nodes, and it
    // stays true; every later element, including any after body, is checked against the removed
    // set.
    bool inBody = false;
    for (const HtmlNode *node : descendants(reread.document())) {
        if (!node->isElement())
            continue;
        inBody = inBody || node->isElement(u"body");
        if (inBody)
            fuzzCheck(!removed.contains(node->name()));
        for (const HtmlAttribute &attribute : node->attributes()) {
            // Any attribute whose name starts with on, in any case, counts as an event handler;
            // href must pass safeWebUrl, and src must be an inline-image content id or an https:
            // address.
            fuzzCheck(!attribute.name.startsWith(u"on", Qt::CaseInsensitive));
            if (attribute.name == u"href")
                fuzzCheck(safeWebUrl(attribute.value).has_value());
            if (attribute.name == u"src")
                fuzzCheck(inlineImageContentId(attribute.value)
                          || attribute.value.startsWith(u"https:", Qt::CaseInsensitive));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 256 * 1024)
        return 0;
    const QString html = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    // Both writers must agree on whether the HTML yields a body at all; only then are their
    // outputs compared, as decoded runs and not as text.
    const std::optional<QString> body = formattedHtmlBody(html);
    const std::optional<QString> runsOnly = _formattedRunBody(html);
    fuzzCheck(body.has_value() == runsOnly.has_value());
    if (!body)
        return 0;
    fuzzCheck(body->toUtf8().size() <= 1'048'576);
    const QList<MessageStyleRun> runs = decodedOrTrap(*body);
    fuzzCheck(runs == decodedOrTrap(*runsOnly));

    const json::Json stored = json::parse(*body);
    // Only a version 3 body is checked for its html member and its safe document; a body of any
    // other version stops after the run comparison.
    if (stored["v"] == 3) {
        fuzzCheck(decodeSafeMessageHtml(*body).has_value());
        checkSafeDocument(QString::fromStdString(stored["html"].get<std::string>()));
        (void)hasLikelyMissingHtmlLinks(*body);
    }
    return 0;
}

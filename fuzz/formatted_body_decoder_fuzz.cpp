// The formatted-body decoder on arbitrary text: it fails only with a
// FormatError, and what it returns keeps every limit the view relies on.
#include "mail/content/formatted_body_decoder.h"
#include "mail/content/stored_safe_html.h"
#include "mail/content/url_gate.h"

#include "core/errors.h"

#include "fuzz_check.h"

#include <QString>

#include <cstdint>

using namespace veltrano;
using namespace veltrano::content;

// Runs the two safe-HTML helpers only to catch crashes, then decodes the body into style runs and
// checks the limits of each run; a FormatError from the decoder quietly ends the input, while any
// broken limit traps through fuzzCheck.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Inputs longer than 1,048,592 bytes (one mebibyte plus 16) are dropped before any decoding.
    if (size > 1024 * 1024 + 16)
        return 0;
    const QString body = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)decodeSafeMessageHtml(body);
    (void)hasLikelyMissingHtmlLinks(body);
    QList<MessageStyleRun> runs;
    try {
        runs = decodeFormattedBody(body);
    } catch (const FormatError &) {
        return 0;
    }
    fuzzCheck(!runs.isEmpty() && runs.size() <= 5'000);
    qsizetype total = 0;
    int pictures = 0;
    for (const MessageStyleRun &run : runs) {
        total += run.text().size();
        fuzzCheck(run.heading() >= 0 && run.heading() <= 6);
        fuzzCheck(run.alignment() >= 0 && run.alignment() <= 2);
        fuzzCheck(run.alt().size() <= 500);
        if (run.link())
            fuzzCheck(safeWebUrl(webUrlText(*run.link())).has_value());
        if (run.button())
            fuzzCheck(run.link() && !run.picture());
        // A picture run carries no text and only an https address, and any width or height it sets
        // lies in 3 to 4096; every other run needs text and has no alt text or size.
        if (run.picture()) {
            ++pictures;
            fuzzCheck(run.text().isEmpty() && run.picture()->scheme() == u"https");
            for (const std::optional<int> &side : {run.width(), run.height()})
                fuzzCheck(!side || (*side >= 3 && *side <= 4096));
        } else {
            fuzzCheck(!run.text().isEmpty() && run.alt().isEmpty() && !run.width() && !run.height());
        }
    }
    // Both sums cover all runs, so the whole body may hold at most 60,000 characters of text and
    // 50 pictures.
    fuzzCheck(total <= 60'000 && pictures <= 50);
    return 0;
}

#pragma once
// A downloaded message's decoded texts turned into what the reading view
// needs: the readable body and the formatted body. Before that, HTML whose
// quoted-printable escapes were left undecoded by the sender (or by a
// gateway on the way) is repaired when the repair can be vouched for.
//
// The preparation can take long on large HTML, so the gateway runs it on a
// worker: only the two texts cross to the worker and the two results back.

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrano::mime {

// The decoded HTML and plain texts of one message.
struct MessageBodyTexts {
    std::optional<QString> html;
    std::optional<QString> plain;
};

struct ParsedMessageBody {
    QString body; // readable plain text, never empty
    std::optional<QString> formattedBody;

    bool operator==(const ParsedMessageBody &) const = default;
};

struct QuotedPrintableRepair {
    bool repaired = false;
    std::optional<QString> text;
};

// On the calling thread.
ParsedMessageBody parseMessageBody(const MessageBodyTexts &texts);

// On a worker thread of its own; a failure there is this task's failure.
QCoro::Task<ParsedMessageBody> parseMessageBodyInWorker(MessageBodyTexts texts);

// Undoes quoted-printable escapes (RFC 2045 6.7) left in HTML. The text
// comes back unchanged (repaired false) unless it has more than three
// escapes, one of them an escaped "<", "=" or ">" or a soft line break, the
// result looks like HTML, the repair removed escapes, and every link that
// passes the URL gate keeps its target.
QuotedPrintableRepair repairQuotedPrintableHtml(const std::optional<QString> &text);

// The href of every <a> in document order that the URL gate accepts, as
// written.
QStringList validHtmlLinks(const QString &html);

} // namespace veltrano::mime

#pragma once
// What the Graph message decoder reads of one parsed MIME message, and the
// parser that makes one from the bytes Graph returns for a message's
// "$value". The MIME layer implements both; the decoder never touches MIME
// syntax itself.
//
// Everything here runs on the decoding worker: a parser is called there and
// the message it returns lives and dies there, so an implementation needs no
// locking but must not reach objects of the calling thread.
//
// An accessor that cannot read what it is asked for throws (any
// std::exception); the decoder decides per field whether that passes the
// field over, gives a replacement value, or fails the whole message.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <memory>
#include <optional>

namespace veltrano::graph {

class GraphMimeMessage {
public:
    virtual ~GraphMimeMessage() = default;

    // The decoded text (transfer encoding undone, charset converted) of the
    // message's first text/plain part and of its first text/html part; none
    // when the message has no such part.
    virtual std::optional<QString> plainText() const = 0;
    virtual std::optional<QString> htmlText() const = 0;

    // The message's entities in document order: index 0 is the message
    // itself (its top-level entity), then every part depth first.
    virtual qsizetype partCount() const = 0;
    // The disposition type of the part's Content-Disposition, lower-cased
    // ("attachment", "inline", ...); "" without the header.
    virtual QString disposition(qsizetype part) const = 0;
    // The Content-Disposition filename parameter, else the Content-Type name
    // parameter, encoded words (RFC 2047, RFC 2231) decoded; none when
    // neither is present or the name is empty.
    virtual std::optional<QString> fileName(qsizetype part) const = 0;
    // The part's content with its Content-Transfer-Encoding undone; empty
    // when the part has no content of its own (a multipart container).
    virtual QByteArray decodedContent(qsizetype part) const = 0;

    // The e-mail addresses (the bare local-part@domain, RFC 5322 3.4.1) of a top-level address header
    // ("To", "Cc", "Reply-To") in header order, groups flattened; empty when
    // the header is absent.
    virtual QStringList addresses(QStringView header) const = 0;
    // The unfolded raw value of a top-level header ("Message-ID",
    // "References", "In-Reply-To"); none when absent.
    virtual std::optional<QString> headerValue(QStringView header) const = 0;
};

// Parses the bytes as one MIME message; throws when they are not one.
// Copied into the decoding worker, so it must hold no reference into the
// caller's objects.
using GraphMimeParser = std::function<std::shared_ptr<const GraphMimeMessage>(const QByteArray &mime)>;

} // namespace veltrano::graph

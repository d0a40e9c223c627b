#pragma once
// A received MIME message as the mail layer reads it: header reads, the
// parts in walk order with their contents, and the text extraction that
// picks the plain or HTML body. Parsing and transfer decoding are GMime's
// (gmime_message.h); charsets convert through QStringDecoder.
//
// The raw bytes stay beside the parsed form: whoever needs the message's
// bytes takes raw(), never a re-serialised copy.

#include "mail/mime/gmime_message.h" // std types only, no GMime header

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace veltrano::mime {


struct MimeAddress {
    QString name;  // display name, decoded; may be empty
    QString email; // as written
};

using MimeAddressField = gmime::AddressField;

// One top-level header: the name as written and the raw value (folding and
// line end kept), bytes read as UTF-8.
struct MimeHeader {
    QString name;
    QString rawValue;
};

// One part in walk order (see gmime::Part).
struct MimePart {
    qsizetype index = 0;
    QString type;    // lower case
    QString subtype; // lower case
    std::optional<QString> charset;
    std::optional<QString> fileName;
    std::optional<QString> disposition; // lower case
    std::optional<QString> contentId;
    std::optional<QString> transferEncoding;
    bool multipart = false;
    bool encapsulated = false;
    bool hasContent = false;

    bool isAttachmentDisposition() const { return disposition == QLatin1String("attachment"); }
};

class MimeMessage {
public:
    // Limits on outside input: the whole download limit of a message, the
    // parts walked, one header value and the addresses read from a header.
    static constexpr qsizetype maxMessageBytes = 20'971'520;
    static constexpr qsizetype maxParts = 1'000;
    static constexpr qsizetype maxHeaderValueBytes = 65'536;
    static constexpr qsizetype maxAddresses = 1'000;
    static constexpr qsizetype maxHeaders = 1'000;

    // FormatError "This message could not be read." for bytes over the
    // message limit or without a message.
    static MimeMessage parse(const QByteArray &raw);

    MimeMessage(MimeMessage &&) noexcept;
    MimeMessage &operator=(MimeMessage &&) noexcept;
    ~MimeMessage();

    const QByteArray &raw() const { return _raw; }

    // Header reads. Each fails with a FormatError when the header's raw value
    // is over the header limit; absent headers give nothing or an empty list.
    // The raw value, folding kept, bytes read as UTF-8.
    std::optional<QString> rawHeader(const char *name) const;
    std::optional<QString> subject() const;
    std::optional<QDateTime> date() const; // UTC
    // Every top-level header in order; FormatError "This message has too
    // many headers." past maxHeaders, so no header is silently left out.
    QList<MimeHeader> headers() const;
    QList<MimeAddress> addresses(MimeAddressField field) const;

    const QList<MimePart> &parts() const { return _parts; }
    QByteArray rawContent(const MimePart &part) const;
    // Nothing when the transfer encoding is unknown.
    std::optional<QByteArray> decodedContent(const MimePart &part) const;

    // The decoded text of the body part of subtype "plain" or "html": the
    // first text/<subtype> part in walk order whose disposition is not
    // "attachment"; nothing when there is none. Transfer decoding is
    // GMime's; the charset (UTF-8 when none is named) must convert without
    // error, else a FormatError "This message text could not be decoded.".
    std::optional<QString> decodeTextPart(QStringView subtype) const;

private:
    MimeMessage(QByteArray raw, std::unique_ptr<gmime::Message> parsed);
    void checkHeaderLength(const char *name) const;

    QByteArray _raw;
    std::unique_ptr<gmime::Message> _parsed;
    QList<MimePart> _parts;
};

// The text of bytes in a named charset (any letter case), or nothing when
// the charset is unknown or the bytes are not valid in it.
std::optional<QString> decodeCharset(const QByteArray &bytes, const QString &charset);

// The text extraction's reading of a part's transfer-decoded bytes (nothing
// when the transfer encoding was unknown): in the charset, UTF-8 when none
// or a blank one is named; FormatError "This message text could not be
// decoded." when there are no bytes or they do not convert.
QString decodeTextBytes(const std::optional<QByteArray> &bytes, const std::optional<QString> &charset);

} // namespace veltrano::mime

/*
 * Adapts a parsed MimeMessage to the graph::GraphMimeMessage interface that the Graph mail reader
 * asks its questions through. graphMimeParser hands out a function that parses the bytes once and
 * wraps the result in a GraphMimeView, which answers every later call from that one parsed
 * message. Parts are addressed by their index in MimeMessage::parts(). Header values come back
 * unfolded, address lists keep only entries with an email, and a part that cannot be decoded
 * raises FormatError.
 */
#include "mail/mime/graph_mime_reading.h"

#include "core/errors.h"
#include "mail/mime/mime_message.h"

#include <QRegularExpression>

namespace veltrano::mime {
namespace {

// RFC 5322 2.2.3: unfolding removes every CRLF that is followed by WSP.
QString unfolded(const QString &value)
{
    // Drops an optional CR and the LF when white space follows, keeping the space or tab itself:
    // "a\r\n b" becomes "a b".
    static const QRegularExpression fold(QStringLiteral("\r?\n(?=[ \t])"));
    return QString(value).remove(fold);
}

class GraphMimeView final : public graph::GraphMimeMessage {
public:
    explicit GraphMimeView(MimeMessage message) : _message(std::move(message)) {}

    std::optional<QString> plainText() const override { return _message.decodeTextPart(u"plain"); }
    std::optional<QString> htmlText() const override { return _message.decodeTextPart(u"html"); }

    qsizetype partCount() const override { return _message.parts().size(); }

    // An absent disposition reads as an empty string.
    QString disposition(qsizetype part) const override { return _message.parts().at(part).disposition.value_or(QString()); }

    std::optional<QString> fileName(qsizetype part) const override
    {
        const std::optional<QString> &name = _message.parts().at(part).fileName;
        // An empty file name counts as none, so callers never get an empty optional value.
        if (!name || name->isEmpty())
            return std::nullopt;
        return name;
    }

    QByteArray decodedContent(qsizetype part) const override
    {
        const MimePart &entity = _message.parts().at(part);
        // Containers and parts without content give empty bytes rather than an error.
        if (entity.multipart || !entity.hasContent)
            return {};
        std::optional<QByteArray> content = _message.decodedContent(entity);
        if (!content)
            throw FormatError(QStringLiteral("This attachment could not be decoded."));
        return *content;
    }

    QStringList addresses(QStringView header) const override
    {
        QStringList out;
        for (const MimeAddress &address : _message.addresses(field(header))) {
            // Entries without an email, such as a bare display name, are dropped.
            if (!address.email.isEmpty())
                out << address.email;
        }
        return out;
    }

    std::optional<QString> headerValue(QStringView header) const override
    {
        // The header name is passed as Latin-1 bytes, and the raw value keeps its folding until
        // unfolded below.
        const std::optional<QString> value = _message.rawHeader(header.toLatin1().constData());
        if (!value)
            return std::nullopt;
        return unfolded(*value);
    }

private:
    // Only To, Cc and Reply-To are answered; any other name, From included, throws ArgumentError.
    static MimeAddressField field(QStringView header)
    {
        if (header.compare(u"To", Qt::CaseInsensitive) == 0)
            return MimeAddressField::To;
        if (header.compare(u"Cc", Qt::CaseInsensitive) == 0)
            return MimeAddressField::Cc;
        if (header.compare(u"Reply-To", Qt::CaseInsensitive) == 0)
            return MimeAddressField::ReplyTo;
        throw ArgumentError(QStringLiteral("header"));
    }

    MimeMessage _message;
};

} // namespace

graph::GraphMimeParser graphMimeParser()
{
    return [](const QByteArray &mime) -> std::shared_ptr<const graph::GraphMimeMessage> {
        // A FormatError from MimeMessage::parse propagates to the caller, so no view exists for
        // bytes that are not a message.
        return std::make_shared<const GraphMimeView>(MimeMessage::parse(mime));
    };
}

} // namespace veltrano::mime

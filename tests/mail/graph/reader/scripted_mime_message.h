#pragma once
// A parsed MIME message written out by the test, standing in for the MIME
// layer behind the Graph message decoder: texts, parts and headers as
// given, and any accessor made to fail on demand. scriptedMimeParser answers
// known MIME texts with their scripted messages and fails on any other text.

#include "mail/graph/graph_mime_message.h"

#include "core/errors.h"

#include <QMap>
#include <QSet>

#include <memory>

namespace veltrano::graph::test_support {

struct ScriptedPart {
    ScriptedPart(QString disposition = {}, std::optional<QString> fileName = std::nullopt, QByteArray content = {},
                 bool dispositionFails = false, bool fileNameFails = false, bool contentFails = false)
        : disposition(std::move(disposition)), fileName(std::move(fileName)), content(std::move(content)),
          dispositionFails(dispositionFails), fileNameFails(fileNameFails), contentFails(contentFails)
    {
    }

    QString disposition;
    std::optional<QString> fileName;
    QByteArray content;
    bool dispositionFails = false;
    bool fileNameFails = false;
    bool contentFails = false;
};

class ScriptedMimeMessage : public GraphMimeMessage {
public:
    ScriptedMimeMessage() { parts.append(ScriptedPart()); }

    std::optional<QString> plain;
    std::optional<QString> html;
    bool textFails = false;
    // Index 0 is the message itself.
    QList<ScriptedPart> parts;
    QMap<QString, QStringList> addressHeaders;
    QMap<QString, QString> headers;
    QSet<QString> unreadableHeaders;

    std::optional<QString> plainText() const override { return text(plain); }
    std::optional<QString> htmlText() const override { return text(html); }
    qsizetype partCount() const override { return parts.size(); }
    QString disposition(qsizetype part) const override
    {
        failIf(parts.at(part).dispositionFails);
        return parts.at(part).disposition;
    }
    std::optional<QString> fileName(qsizetype part) const override
    {
        failIf(parts.at(part).fileNameFails);
        return parts.at(part).fileName;
    }
    QByteArray decodedContent(qsizetype part) const override
    {
        failIf(parts.at(part).contentFails);
        return parts.at(part).content;
    }
    QStringList addresses(QStringView header) const override
    {
        failIf(unreadableHeaders.contains(header.toString()));
        return addressHeaders.value(header.toString());
    }
    std::optional<QString> headerValue(QStringView header) const override
    {
        failIf(unreadableHeaders.contains(header.toString()));
        const auto found = headers.find(header.toString());
        return found == headers.end() ? std::nullopt : std::optional<QString>(*found);
    }

private:
    std::optional<QString> text(const std::optional<QString> &value) const
    {
        failIf(textFails);
        return value;
    }
    static void failIf(bool fails)
    {
        if (fails)
            throw FormatError(QStringLiteral("The scripted MIME part cannot be read."));
    }
};

// Answers each scripted MIME text with its message; any other text is not
// MIME. The map is copied in: the parser runs on the decoding worker.
inline GraphMimeParser scriptedMimeParser(QMap<QByteArray, std::shared_ptr<const ScriptedMimeMessage>> messages)
{
    return [messages = std::move(messages)](const QByteArray &mime) -> std::shared_ptr<const GraphMimeMessage> {
        const auto found = messages.find(mime);
        if (found == messages.end())
            throw FormatError(QStringLiteral("Not a scripted MIME message."));
        return *found;
    };
}

} // namespace veltrano::graph::test_support

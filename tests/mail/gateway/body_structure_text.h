#pragma once
// BODYSTRUCTURE texts for the read-path tests (RFC 9051 §7.5.2), and the
// parsed structure of such a text.

#include "mail/imap/response_parser.h"

#include <QByteArray>
#include <QList>

#include <stdexcept>

namespace veltrano::gateway::test_support {

// One part with content. Text parts get their line count; strings are
// written as given (quote them, or write NIL).
struct Leaf {
    QByteArray type = "text";
    QByteArray subtype = "plain";
    qint64 size = 10;
    QByteArray encoding = "7bit";
    QByteArray parameters = R"(("charset" "utf-8"))";
    QByteArray id = "NIL";
    QByteArray disposition = "NIL";
};

inline QByteArray leafText(const Leaf &leaf)
{
    QByteArray text = "(\"" + leaf.type + "\" \"" + leaf.subtype + "\" " + leaf.parameters + ' ' + leaf.id
        + " NIL \"" + leaf.encoding + "\" " + QByteArray::number(leaf.size);
    if (leaf.type == "text")
        text += " 1";
    return text + " NIL " + leaf.disposition + " NIL NIL)";
}

inline QByteArray multipartText(const QList<QByteArray> &children, const QByteArray &subtype = "mixed")
{
    return '(' + children.join(QByteArray()) + " \"" + subtype + "\" (\"boundary\" \"b\") NIL NIL NIL)";
}

// A picture that the HTML may refer to as cid:<name>@x.
inline Leaf picture(const QByteArray &name, qint64 size)
{
    return {"image", "png", size, "base64", R"(("name" ")" + name + R"(.png"))", "\"<" + name + "@x>\"",
            R"(("inline" NIL))"};
}

inline imap::BodyPart structureOf(const QByteArray &text)
{
    imap::ResponseParser parser;
    parser.feed("* 1 FETCH (BODYSTRUCTURE " + text + ")\r\n");
    if (parser.next() != imap::ResponseParser::Status::Response)
        throw std::runtime_error("not a body structure: " + text.toStdString());
    return *std::get<imap::FetchResponse>(parser.response()).record.bodyStructure;
}

} // namespace veltrano::gateway::test_support

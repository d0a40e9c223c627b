#include "core/net/http_request_head.h"

#include <algorithm>

namespace veltrano::net {

namespace {

// RFC 9110 section 5.6.2: tchar.
bool isTokenChar(char c)
{
    static constexpr QByteArrayView extra = "!#$%&'*+-.^_`|~";
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || extra.contains(c);
}

bool isToken(QByteArrayView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isTokenChar);
}

// Visible ASCII (VCHAR, RFC 5234 appendix B.1): what a request target may
// hold once the client has percent-encoded everything else.
bool isVisible(char c)
{
    return c >= 0x21 && c <= 0x7E;
}

// field-value = *( VCHAR / obs-text / SP / HTAB ), RFC 9110 section 5.5.
bool isFieldValueChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u == 0x09 || (u >= 0x20 && u != 0x7F);
}

QByteArrayView trimOws(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

} // namespace

QByteArray HttpRequestHead::path() const
{
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? target : target.left(mark);
}

QByteArray HttpRequestHead::query() const
{
    const qsizetype mark = target.indexOf('?');
    return mark < 0 ? QByteArray() : target.mid(mark + 1);
}

HttpRequestHeadReader::Status HttpRequestHeadReader::feed(QByteArrayView bytes)
{
    if (_status != Status::NeedMore)
        return _status;
    // Look for the end from three bytes before the new ones, so an end
    // split across two feeds is found; never keep more than the limit (plus
    // one byte to tell "at the limit" from "past it").
    const qsizetype searchFrom = std::max<qsizetype>(0, _buffer.size() - 3);
    _buffer.append(bytes.first(std::min<qsizetype>(bytes.size(), _maxHeadBytes + 1 - _buffer.size())));
    const qsizetype end = _buffer.indexOf("\r\n\r\n", searchFrom);
    if (end >= 0 && end + 4 <= _maxHeadBytes)
        _status = parse(QByteArrayView(_buffer).first(end + 2));
    else if (_buffer.size() > _maxHeadBytes || (end >= 0))
        _status = Status::TooLarge;
    return _status;
}

HttpRequestHeadReader::Status HttpRequestHeadReader::parse(QByteArrayView head)
{
    // `head` ends with the CRLF of its last line; split it into lines.
    QList<QByteArrayView> lines;
    while (!head.isEmpty()) {
        const qsizetype crlf = head.indexOf(QByteArrayView("\r\n"));
        const QByteArrayView line = head.first(crlf);
        // A bare CR or LF inside a line is not a line end of ours.
        if (line.contains('\r') || line.contains('\n'))
            return Status::Malformed;
        lines.append(line);
        head = head.sliced(crlf + 2);
    }
    if (lines.isEmpty() || lines.size() - 1 > kMaxFields)
        return Status::Malformed;

    const QList<QByteArray> parts = lines.first().toByteArray().split(' ');
    if (parts.size() != 3 || !isToken(parts[0]) || !parts[1].startsWith('/')
        || !std::all_of(parts[1].begin(), parts[1].end(), isVisible)
        || (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0"))
        return Status::Malformed;
    _head.method = parts[0];
    _head.target = parts[1];
    _head.version = parts[2];

    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArrayView line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(line.first(colon)))
            return Status::Malformed; // also a folded line, which starts with white space
        const QByteArrayView value = line.sliced(colon + 1);
        if (!std::all_of(value.begin(), value.end(), isFieldValueChar))
            return Status::Malformed;
        _head.fields.append({line.first(colon).toByteArray(), trimOws(value).toByteArray()});
    }
    return Status::Complete;
}

} // namespace veltrano::net

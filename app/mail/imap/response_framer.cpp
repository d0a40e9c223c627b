#include "mail/imap/response_framer.h"

#include "mail/imap/imap_keyword.h"

#include <cstring>

namespace veltrano::imap {

namespace {

// Compact once this many consumed bytes sit at the front of the buffer (and
// they are at least half of it), so framing stays linear in the stream size.
constexpr qsizetype kCompactThreshold = 64 * 1024;

// response-data / response-tagged with a status word, or a continuation:
// their text is resp-text (RFC 9051 §9), which carries no literals.
bool carriesLiterals(QByteArrayView line)
{
    if (line.startsWith('+'))
        return false;
    const qsizetype tagEnd = line.indexOf(' ');
    if (tagEnd < 0)
        return true;
    QByteArrayView word = line.sliced(tagEnd + 1);
    const qsizetype wordEnd = word.indexOf(' ');
    if (wordEnd >= 0)
        word = word.first(wordEnd);
    return !(isKeyword(word, "OK") || isKeyword(word, "NO") || isKeyword(word, "BAD") || isKeyword(word, "BYE")
             || isKeyword(word, "PREAUTH"));
}

// literal = "{" number64 ["+"] "}" CRLF (RFC 9051 §9, RFC 7888); also the
// "~{n}" of literal8, whose "~" the parser reads. Returns the announced
// size, -1 when the line does not end in a marker, -2 when the number is
// too long to be any size we would accept.
qint64 literalAtLineEnd(QByteArrayView line)
{
    if (!line.endsWith('}'))
        return -1;
    qsizetype i = line.size() - 2;
    if (i >= 0 && line[i] == '+')
        --i;
    const qsizetype digitsEnd = i + 1;
    while (i >= 0 && line[i] >= '0' && line[i] <= '9')
        --i;
    if (i < 0 || line[i] != '{' || i + 1 == digitsEnd)
        return -1;
    if (digitsEnd - (i + 1) > 12)
        return -2;
    qint64 value = 0;
    for (qsizetype k = i + 1; k < digitsEnd; ++k)
        value = value * 10 + (line[k] - '0');
    return value;
}

} // namespace

ResponseFramer::ResponseFramer(ResponseLimits limits) : _limits(limits) {}

void ResponseFramer::release()
{
    if (!_handedOut)
        return;
    _handedOut = false;
    _start = _lineStart = _scan = _frameEnd;
    if (_start == _buffer.size()) {
        _buffer.clear();
        _start = _lineStart = _scan = 0;
    } else if (_start >= kCompactThreshold && _start * 2 >= _buffer.size()) {
        _buffer.remove(0, _start);
        _lineStart -= _start;
        _scan -= _start;
        _start = 0;
    }
}

void ResponseFramer::feed(QByteArrayView bytes)
{
    release();
    if (_failed || bytes.isEmpty())
        return;
    _buffer.append(bytes);
}

ResponseFramer::Status ResponseFramer::fail(QString reason)
{
    _failed = true;
    _error = std::move(reason);
    return Status::Malformed;
}

ResponseFramer::Status ResponseFramer::next()
{
    release();
    if (_failed)
        return Status::Malformed;
    for (;;) {
        if (_literalEnd >= 0) {
            if (_buffer.size() < _literalEnd)
                return Status::NeedMore;
            _lineStart = _scan = _literalEnd;
            _literalEnd = -1;
        }
        const qsizetype lf = _buffer.indexOf('\n', _scan);
        if (lf < 0) {
            _scan = _buffer.size();
            if (_scan - _lineStart > _limits.maxLineBytes)
                return fail(QStringLiteral("line longer than %1 bytes").arg(_limits.maxLineBytes));
            if (_scan - _start > _limits.maxResponseBytes)
                return fail(QStringLiteral("response longer than %1 bytes").arg(_limits.maxResponseBytes));
            return Status::NeedMore;
        }
        QByteArrayView line = QByteArrayView(_buffer).sliced(_lineStart, lf - _lineStart);
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.size() > _limits.maxLineBytes)
            return fail(QStringLiteral("line longer than %1 bytes").arg(_limits.maxLineBytes));
        if (std::memchr(line.data(), '\0', size_t(line.size())) != nullptr)
            return fail(QStringLiteral("NUL byte outside a literal"));
        if (_lineStart == _start)
            _literalsAllowed = carriesLiterals(line);
        const qint64 literal = _literalsAllowed ? literalAtLineEnd(line) : -1;
        if (literal == -2 || literal > _limits.maxLiteralBytes)
            return fail(QStringLiteral("literal larger than %1 bytes").arg(_limits.maxLiteralBytes));
        if (literal >= 0) {
            if (lf + 1 + literal - _start > _limits.maxResponseBytes)
                return fail(QStringLiteral("response longer than %1 bytes").arg(_limits.maxResponseBytes));
            _literalEnd = lf + 1 + qsizetype(literal);
            _scan = lf + 1;
            continue;
        }
        _frameStart = _start;
        _frameEnd = lf + 1;
        _handedOut = true;
        return Status::Complete;
    }
}

void ResponseFramer::reset()
{
    _buffer.clear();
    _start = _lineStart = _scan = 0;
    _literalEnd = -1;
    _literalsAllowed = true;
    _frameStart = _frameEnd = 0;
    _handedOut = false;
    _failed = false;
    _error.clear();
}

} // namespace veltrano::imap

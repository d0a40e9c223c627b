#pragma once
// A deterministic RandomSource for tests: it hands out the bytes of its
// pattern in order and starts the pattern again when it runs out, so a test
// knows every nonce, salt or id it will get. Never used in production.

#include "core/errors.h"
#include "platform/random_source.h"

namespace veltrano {

class SequenceRandomSource final : public RandomSource {
public:
    // The default pattern is 0, 1, ..., 255.
    SequenceRandomSource()
    {
        for (int i = 0; i < 256; ++i)
            _pattern.append(char(i));
    }
    explicit SequenceRandomSource(QByteArray pattern) : _pattern(std::move(pattern))
    {
        if (_pattern.isEmpty())
            throw ArgumentError(QStringLiteral("A random sequence needs at least one byte."));
    }

    QByteArray bytes(int count) override
    {
        if (count < 0)
            throw ArgumentError(QStringLiteral("A negative number of random bytes was requested."));
        QByteArray out;
        out.reserve(count);
        for (int i = 0; i < count; ++i)
            out.append(_pattern.at(qsizetype((_drawn + i) % quint64(_pattern.size()))));
        _drawn += quint64(count);
        return out;
    }

    // How many bytes were handed out so far.
    quint64 drawn() const { return _drawn; }

private:
    QByteArray _pattern;
    quint64 _drawn = 0;
};

} // namespace veltrano

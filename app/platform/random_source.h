#pragma once
// Cryptographically secure random bytes; tests inject a deterministic source.

#include <QByteArray>

namespace veltrano {

class RandomSource {
public:
    virtual ~RandomSource() = default;
    virtual QByteArray bytes(int count) = 0;

    static RandomSource &secure();
};

} // namespace veltrano

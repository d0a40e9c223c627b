#pragma once
// The one place where secure-storage values are split into slots.
//
// Windows' credential store refuses secrets over 2,560 bytes, so no slot ever
// holds more than the chunk limit (2,048 UTF-8 bytes). Every SecureStore of
// the application is a ChunkedSecureStore over the SecureSlots of a backend,
// so the split runs, and is tested, on every platform.
//
// Layout of value V under key K:
//  - V fits in the limit and does not begin with "veltrano-chunked:": slot K
//    holds V as is, so a plain reader of K finds the value.
//  - otherwise slot K holds the header
//        veltrano-chunked:v1:<bank>:<count>:<bytes>:<check>
//    and slots K#<bank>1 ... K#<bank><count> hold the chunks in order.
//    <bank> is "a" or "b"; <bytes> is the UTF-8 length of V; <check> is the
//    first 8 bytes of SHA-256 over V's UTF-8, in lower-case hex. Chunks are
//    cut between code points, so every chunk is valid text by itself and any
//    backend that stores text keeps it exactly.
//
// Writes alternate banks: a long value goes into the bank the current header
// does not name, and writing the header is the commit. A write that fails or
// is interrupted before the commit leaves the previous value readable; one
// interrupted after it leaves only unreferenced chunks behind.
//
// After every commit and every removal the store sweeps what the header no
// longer references: every chunk the previous header counted, and above that
// whatever chunks follow without a gap, removed from the top down. Chunks are
// written upwards and removed downwards, so what an interrupted operation
// leaves is always such a run, and the next write or removal of the key
// takes it away. Overwriting a long value with a short one, or removing a
// value, therefore leaves no chunk behind.
//
// A header that does not parse, a missing chunk, or chunks whose length or
// check disagree with the header read as FormatError, never as a wrong value.
// Operations on one store run one at a time, in call order. Two processes
// writing one long value at the same instant can leave a mix that then reads
// as FormatError; the next write of the key repairs it.

#include "platform/secure_slots.h"
#include "platform/secure_store.h"

#include <QChar>
#include <QString>

#include <memory>

namespace veltrano {

class ChunkedSecureStore : public SecureStore {
public:
    // Bytes of UTF-8 per slot; below the 2,560 bytes Windows accepts.
    static constexpr int kChunkLimitBytes = 2048;
    // Smallest limit a test may choose: a header must fit in one slot.
    static constexpr int kMinimumChunkLimitBytes = 64;
    // Largest value (UTF-8 bytes) the store accepts or reads back.
    static constexpr int kMaxValueBytes = 1024 * 1024;

    // Throws ArgumentError for a limit below kMinimumChunkLimitBytes.
    explicit ChunkedSecureStore(std::unique_ptr<SecureSlots> slots, int chunkLimitBytes = kChunkLimitBytes);
    ~ChunkedSecureStore() override;

    // Keys are 1 to 512 characters without control characters that do not
    // end like a chunk name ("#a1", "#b12"); another key fails with
    // ArgumentError. So does a value over kMaxValueBytes or with broken UTF-16.
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

    // The slot of chunk `index` (from 1) of `key` in `bank` ('a' or 'b').
    static QString chunkName(const QString &key, QChar bank, int index);

    // A parsed v1 header.
    struct Header {
        QChar bank;
        int count = 0;
        int bytes = 0;
        QString check;
    };

protected:
    SecureSlots &backend() { return *_slots; }
    const SecureSlots &backend() const { return *_slots; }

private:
    class Turns;

    // The header of a head slot, or nullopt when it holds a plain value,
    // nothing, or a header that does not parse.
    std::optional<Header> readableHeader(const std::optional<QString> &head) const;
    // Removes chunks `from` and up of `bank`: at least up to `knownTop`,
    // then as far as they go on without a gap.
    QCoro::Task<void> sweep(QString key, QChar bank, int from, int knownTop);
    int maxChunks() const;

    std::unique_ptr<SecureSlots> _slots;
    int _limit;
    std::unique_ptr<Turns> _turns;
};

} // namespace veltrano

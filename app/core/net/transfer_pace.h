#pragma once
// The deadlines of moving a payload over a link of unknown speed. A single
// deadline for a whole transfer fails every large message on a slow link,
// and none at all lets a peer that stalls, or trickles a byte now and then,
// hold the connection for ever. So a transfer fails
//   - when `idle` passes without progress (no byte moved), and
//   - when it has taken longer in all than `idle` plus the time its bytes
//     need at `minBytesPerSecond` (the bytes of the payload when it is known
//     up front, else those moved so far),
// and a slow but steady transfer of any size passes.

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace veltrano::net {

struct TransferPace {
    std::chrono::milliseconds idle{25'000};
    qint64 minBytesPerSecond = 16 * 1024;
};

// One transfer under a pace, on any millisecond clock (times are passed in).
class TransferDeadline {
public:
    // `payloadBytes`: what the transfer will move, when known (a write).
    TransferDeadline(TransferPace pace, std::int64_t nowMs, qint64 payloadBytes = 0)
        : _pace(pace), _startMs(nowMs), _lastProgressMs(nowMs), _payload(std::max<qint64>(0, payloadBytes))
    {
    }

    // Something moved: `bytes` more of a transfer whose size grows as it
    // goes (a read), or a report of progress on a payload of known size.
    void progressed(std::int64_t nowMs, qint64 bytes = 0)
    {
        _moved += std::max<qint64>(0, bytes);
        _lastProgressMs = nowMs;
    }

    // The moment the transfer fails unless it progresses first.
    std::int64_t deadlineMs() const
    {
        const qint64 counted = std::max(_payload, _moved);
        const std::int64_t allowance =
            _pace.minBytesPerSecond > 0 ? counted * 1000 / _pace.minBytesPerSecond : 0;
        return std::min(_lastProgressMs + _pace.idle.count(), _startMs + _pace.idle.count() + allowance);
    }

    std::chrono::milliseconds left(std::int64_t nowMs) const
    {
        return std::chrono::milliseconds(std::max<std::int64_t>(0, deadlineMs() - nowMs));
    }

    qint64 moved() const { return _moved; }

private:
    TransferPace _pace;
    std::int64_t _startMs;
    std::int64_t _lastProgressMs;
    qint64 _payload;
    qint64 _moved = 0;
};

} // namespace veltrano::net

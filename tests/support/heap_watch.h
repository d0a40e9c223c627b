#pragma once
// Watches the process's live heap (what the allocator counts as in use,
// under AddressSanitizer too, whose quarantine would swamp the resident set)
// while a test runs, sampling from the event loop, so a test can bound what
// an operation holds at its peak.

#include <QTimer>

#include <memory>

namespace veltrano::test {

class HeapWatch {
public:
    // Takes the current heap as the baseline and starts sampling.
    HeapWatch();
    ~HeapWatch();
    HeapWatch(const HeapWatch &) = delete;
    HeapWatch &operator=(const HeapWatch &) = delete;

    // The most the live heap grew above the baseline so far, in bytes.
    qint64 peakGrowth();

    static qint64 liveHeapBytes();

private:
    void sample();

    qint64 _baseline;
    qint64 _peak;
    std::unique_ptr<QTimer> _timer;
};

} // namespace veltrano::test

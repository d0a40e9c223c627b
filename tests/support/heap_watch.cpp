#include "support/heap_watch.h"

#include "support/sanitizers.h"

#include <malloc.h>

#include <cstddef>

#if defined(VELTRANO_ASAN)
// From the sanitizer runtime's allocator interface (GCC ships no header
// for it): the bytes the program has allocated and not yet freed.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace veltrano::test {

qint64 HeapWatch::liveHeapBytes()
{
#if defined(VELTRANO_ASAN)
    return qint64(__sanitizer_get_current_allocated_bytes());
#else
    // Arena bytes in use and blocks mapped on their own: a large block is
    // mapped, and counting the arena alone would miss it.
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
#endif
}

HeapWatch::HeapWatch() : _baseline(liveHeapBytes()), _peak(_baseline), _timer(std::make_unique<QTimer>())
{
    QObject::connect(_timer.get(), &QTimer::timeout, [this] { sample(); });
    _timer->start(1);
}

HeapWatch::~HeapWatch() = default;

void HeapWatch::sample()
{
    _peak = std::max(_peak, liveHeapBytes());
}

qint64 HeapWatch::peakGrowth()
{
    sample();
    return _peak - _baseline;
}

} // namespace veltrano::test

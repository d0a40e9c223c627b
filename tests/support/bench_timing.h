#pragma once
// Timing for the benchmarks that compare a flow with a baseline in the same
// run: medians of alternating runs, so that both meet the same load on a
// shared machine.

#include <QElapsedTimer>

#include <algorithm>
#include <ctime>
#if __has_include(<sys/resource.h>)
#include <sys/resource.h>
#endif
#include <functional>
#include <vector>

namespace veltrano::test {

inline double elapsedMs(const std::function<void()> &run)
{
    QElapsedTimer timer;
    timer.start();
    run();
    return double(timer.nsecsElapsed()) / 1e6;
}

// CPU time of this process, every thread, in milliseconds.
inline double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Minor page faults of this process so far (fresh pages mapped in), or 0
// where the system does not count them. On a virtual machine each can cost
// several microseconds, enough to weigh in a fetch of a few milliseconds.
inline long minorFaults()
{
#if __has_include(<sys/resource.h>)
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0)
        return usage.ru_minflt;
#endif
    return 0;
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Comparison {
    double ours = 0;
    double baseline = 0;
    double ratio() const { return ours / baseline; }
};

// Runs both flows in turn, `iterations` times; compares the medians.
inline Comparison compare(int iterations, const std::function<void()> &ours, const std::function<void()> &baseline)
{
    std::vector<double> a, b;
    for (int i = 0; i < iterations; ++i) {
        a.push_back(elapsedMs(ours));
        b.push_back(elapsedMs(baseline));
    }
    return {median(a), median(b)};
}

} // namespace veltrano::test

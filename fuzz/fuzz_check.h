#pragma once
// Invariant checks for fuzz targets: a failed check stops the run as a crash,
// which libFuzzer records as a finding.

inline void fuzzCheck(bool condition)
{
    if (!condition)
        __builtin_trap();
}

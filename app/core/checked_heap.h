#pragma once
// Whether this build checks the heap (AddressSanitizer, MemorySanitizer, or
// the fuzzers, which this tree always builds with AddressSanitizer). An
// arena or pool of our own hands out memory the checker never sees freed
// or reused, so a read past a block or after its release goes unnoticed:
// where this is true, such code takes its memory straight from the heap.

namespace veltrano {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kHeapChecked = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
inline constexpr bool kHeapChecked = true;
#else
inline constexpr bool kHeapChecked = false;
#endif
#else
inline constexpr bool kHeapChecked = false;
#endif

} // namespace veltrano

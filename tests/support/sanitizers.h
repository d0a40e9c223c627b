#pragma once
// VELTRANO_ASAN is defined when AddressSanitizer instruments this build (it
// replaces the C library's allocator, so allocator statistics and settings
// do not apply).

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTRANO_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(VELTRANO_ASAN)
#define VELTRANO_ASAN 1
#endif

#include "core/memory_reuse.h"

// Any header of the C library defines its identifying macros (__GLIBC__);
// tested before one is included, the settings below would silently drop out.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace veltrano {

bool keepFreedMemoryForReuse()
{
#if defined(__GLIBC__)
    // Setting the mapping threshold also fixes it (the library otherwise
    // raises it as mapped blocks are freed), so both are set together.
    const bool mapping = mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024) == 1;
    const bool trimming = mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024) == 1;
    return mapping && trimming;
#else
    return false;
#endif
}

} // namespace veltrano

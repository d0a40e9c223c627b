#include "core/memory_reuse.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace veltrano {

void keepFreedMemoryForReuse()
{
#if defined(__GLIBC__)
    // Setting the mapping threshold also fixes it (the library otherwise
    // raises it as mapped blocks are freed), so both are set together.
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

} // namespace veltrano

#pragma once
// How the process's allocator hands memory back to the system.
//
// Listing a whole folder builds one record a message (about 10 MB for
// 100,000 messages) and frees it once the list has been taken in. With the
// C library's defaults, blocks that large are mapped afresh on each
// listing and returned on release, so every listing touches new pages, and
// a page fault costs about a microsecond, and ten under some virtual
// machines: there the first listing of a new session took nearly twice as
// long as a later one. Keeping freed blocks for reuse trades at most the
// thresholds below of resident memory for that.

namespace veltrano {

// Blocks up to 32 MiB come from the heap, and up to 64 MiB of free heap is
// kept. Whether the settings took: false where the C library has no such
// settings (or a sanitizer's allocator replaces it).
bool keepFreedMemoryForReuse();

} // namespace veltrano

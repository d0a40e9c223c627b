#pragma once
// A SQLite VFS that hands everything to the default one and, on Linux, starts
// the disk writes of a write-ahead log while a commit is still writing it.
//
// A commit writes its frames into the log and then waits in fdatasync for
// all of them to reach the disk. Here each MiB of log written is handed to
// the kernel at once (sync_file_range with SYNC_FILE_RANGE_WRITE), so by the
// time the commit syncs, most of a multi-megabyte commit is already on its
// way. Durability is SQLite's as before: it still syncs as its "synchronous"
// setting says; starting writeback early never stands in for a sync.

namespace veltrano::sqlite_writeback {

// The VFS's name for sqlite3_open_v2(), registered on first use (not as the
// default); null where the platform has no early writeback, which leaves
// SQLite's own VFS in use.
const char *vfsName();

// For tests: how many times a log's writes were handed on early, in all.
long long handedOn();

} // namespace veltrano::sqlite_writeback

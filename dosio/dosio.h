// Platform file services: what the toolkit asked of DOS, on Linux.
//
// Names are DOS names: '\' and '/' both separate directories, a drive prefix such as "C:" names
// the current directory, and a name that does not exist exactly is matched without regard to
// case, component by component (the exact name wins, then the first in sorted order).
// Every call can be made to fail through the fault switch of dosio/faults.h.
#pragma once

#include "dosio/env.h"
#include "dosio/failure.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace dosio {

// Maps a DOS name to the Linux path that it names now. A name that matches nothing keeps its
// last component as typed (so a later create makes it under that name).
std::string resolve(const char *dosname);

// File handles are small non-negative numbers; -1 means "no file". Only regular files are
// opened: a FIFO, a device or a directory is a failed open (or create), at once.
int open_shared(const char *name);      // existing file, read and write, never created
int open_readonly(const char *name);    // existing file, reading only (text sources)
int create(const char *name);           // create or truncate, read and write, never via a link
int create_exclusive(const char *name); // must not exist, never through a link, owner-only
int close(int h);                       // 0, or -1

// Transfers return the number of bytes moved (a short count at end of file or on a full
// disk), or -1 on failure.
long read(int h, void *buf, std::size_t n);
long write(int h, const void *buf, std::size_t n);
// pread and pwrite leave the file position alone; for the fault switch each counts as one seek
// and then one read or write, and last_failure() tells which of the two failed.
long pread(int h, void *buf, std::size_t n, std::int64_t off);
long pwrite(int h, const void *buf, std::size_t n, std::int64_t off);
std::int64_t seek(int h, std::int64_t off); // absolute; new offset or -1
std::int64_t size(int h);                   // file length or -1
int commit(int h);                          // to the device; 0 or -1
// Makes bytes `from` to from + n of a file that ends at or before `from` zeros, growing it (the
// index and records of a new keyed file): on disk the room is taken without writing; 0 or -1. While the fault switch is armed, the zeros go through it as the pwrites of at most
// 256 KiB that they stand for.
int append_zeros(int h, std::int64_t from, std::int64_t n);

// Writers take turns through an exclusive lock of the open file (not of the process), so two
// handles conflict even within one process; lock waits for its turn. Where the file system
// keeps no locks, both return 0 and work goes on unlocked; -1 only on a real failure.
int lock(int h);
int unlock(int h);

// Makes a rename or create in the directory that holds `path` durable; 0 or -1. Counts as a
// commit for the fault switch.
int sync_dir(const char *path);

// The Linux path a handle was opened or created under (after DOS-name resolution); empty for a
// handle dosio does not know.
std::string opened_path(int h);
// How many names the open file has (0 once it has none left), or -1.
std::int64_t link_count(int h);
// Gives `to` the mode of `from` and, where the process may, its owner and group; 0 or -1.
int copy_attributes(int from, int to);

int remove(const char *name);                 // 0 or -1
int rename(const char *from, const char *to); // replaces an existing target atomically; 0 or -1
bool exists(const char *name);

// The current directory as a Linux path.
std::string current_dir();

// Directory search. Attribute mask 0 finds ordinary files only (no directories, hidden files
// or special files); the pattern is "dir/name" with '*' and '?' in the name, matched without
// regard to case.
struct find_data {
    std::string name; // the entry's name as stored
    std::int64_t size = 0;
    void *state = nullptr; // owned by the search
};
int find_first(const char *pattern, unsigned attrib, find_data &fb); // 0 found, -1 none
int find_next(find_data &fb);                                        // 0 found, -1 none
void find_close(find_data &fb); // releases the search state (also done when a search ends)

// Temporary names: the directory named by TMP, then TMPDIR (else /tmp), then the current
// directory; the first that exists gives prefix + number (from 0) + ".$$$". The file is
// created exclusively with owner-only permission; a taken number is skipped. Returns the
// handle and stores the name in `name`, or -1 when no file can be made.
int create_temp(const char *prefix, std::string &name);

// For a program's start: a write over the file-size limit (ulimit -f) then fails with its
// error and takes the program's own failure path, instead of ending the program at once.
void ignore_size_limit_signal();

// Removes every work file (create_temp's and dosio::work_file's, work_file.h) that has not been
// removed, placed or kept yet. Async-signal-safe; it runs at exit and, once a work file was
// made, on SIGINT, SIGTERM and SIGHUP before the action the program had for them.
void remove_temp_files();

// The fault switch's hooks (armed through dosio/faults.h). For callers that allocate: true when
// this allocation must fail.
bool alloc_fails();
// For callers that serve several logical transfers from one real one: counts one call of `o`
// and tells whether it must fail, so that faults land where the single calls would put them.
bool fault_due(op o);
// The operation whose failure produced this thread's latest -1, and the system's reason for it:
// last_failure() and last_errno() in dosio/failure.h.

} // namespace dosio

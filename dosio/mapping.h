// Shared mappings of the files open_shared opens, so that the engine's positioned transfers
// are memory copies instead of system calls. Internal to dosio.
#pragma once

#include "dosio/mapped.h"

#include <cstddef>
#include <cstdint>

namespace dosio::mapping {

// Maps the file open on h (shared; for reading and writing when `writable`, else for reading
// only) when it is a regular local file that is not empty and DOSIO_NOMAP does not ask for the
// system-call path. The mapping covers the file's length at this moment; without one, every
// transfer of h takes the system-call path, and so does every write of a read-only handle.
void attach(int h, bool writable);
// Removes h's mapping, if any; before the handle is closed, so a reused number starts afresh.
void detach(int h);

// Copies n bytes at off of h's file to or from buf when the whole range lies inside h's
// mapping. `served` false: no mapping covers the range, use the system-call path. Otherwise
// `ok` false means the file no longer holds those pages (it was cut short after mapping).
struct outcome {
    bool served;
    bool ok;
};
outcome read(int h, void *buf, std::size_t n, std::int64_t off);
outcome write(int h, const void *buf, std::size_t n, std::int64_t off);

// h's mapping, or none.
mapped_view view(int h);

// Writes h's mapped pages to the device; true when there is no mapping or the sync worked.
bool sync(int h);

} // namespace dosio::mapping

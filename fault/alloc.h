// The allocation fault switch: callers that allocate ask it whether this allocation must fail,
// so that tests reach their out-of-memory paths. Armed by dosio's fault switch (op::alloc) or by
// "alloc:n" in DOSIO_FAULTS.
#pragma once

namespace fault {

bool alloc_fails();
void fail_alloc(int n, bool onward);
// Clears it, the allocation faults armed from the environment included.
void clear_alloc();

} // namespace fault

// Which operation failed and why: the operations of an Env, and what a thread's latest failure
// was. Every caller that reports a failure needs this; the fault switch that tests arm is in
// dosio/faults.h.
#pragma once

namespace dosio {

enum class op { open, create, read, write, seek, close, commit, remove, rename, alloc, find, lock };

// Which operation produced this thread's latest -1 through a FaultEnv.
op last_failure();
// The system's errno of this thread's latest failure through a FaultEnv (EIO for one the
// switch made, ENOSPC for its short write), or 0 when the latest was a short read, which has
// none.
int last_errno();
// For an Env's composite services: records the operation that failed and gives -1.
int failed(op o);

} // namespace dosio

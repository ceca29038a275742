// The fault switch that tests and fuzz targets arm to make dosio's services fail; callers that
// only report failures need dosio/failure.h alone.
#pragma once

#include "dosio/failure.h"
#include "dosio/fault_env.h"

namespace dosio {

// The fault switch for tests (faults(), a FaultEnv over the Env in use); safe to use while other
// threads work. Each operation counts its calls from the moment a fault is armed; the n-th
// call (1 = the next) fails, or with fail_from the n-th and every later one. A short write
// stores half the bytes asked (at least one fewer) and reports that count. In a build for tests
// (VORN_FAULT_SWITCH, which ./test.sh turns on) faults may also be armed for a whole process
// through the environment variable DOSIO_FAULTS: a comma-separated list of "op:n", "op:n+"
// (from the n-th on) or "write:n:short", read once, on the first call of any service. Other
// builds, the installed and packaged programs among them, ignore the variable.
void fail_nth(op o, int n);
void fail_from(op o, int n);
void short_write_nth(int n);
void clear_faults();

} // namespace dosio

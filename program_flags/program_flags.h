// The command line of the three programs: they take no arguments, but answer the conventional
// --help and --version flags before the screen is taken over.
#pragma once

namespace program_flags {

// Returns -1 when the program should go on (no arguments), otherwise the exit status to end
// with: 0 after --help (the text) or --version (the release text) on standard output, 1 when
// that text could not be written (with one line on standard error), 2 after a one-line
// complaint on standard error about anything else.
int answer_flags(int argc, char **argv, const char *help, const char *version);

} // namespace program_flags

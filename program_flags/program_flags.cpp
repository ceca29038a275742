/*
 * Answers --help and --version for programs that take no arguments, and meets anything else with a
 * one-line complaint on standard error. The exit status is chosen after the answer has been
 * flushed, so a write that fails only at the flush still counts as a failure.
 */
#include "program_flags/program_flags.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace program_flags {

namespace {

// An answer that did not reach standard output (a full device, say) must not pass for one.
int written(const char *name) {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    // Taken before the fprintf below, which may change errno.
    int err = errno;
    std::fprintf(stderr, "%s: cannot write to standard output: %s\n", name,
                 err != 0 ? std::strerror(err) : "write error");
    return 1;
}

} // namespace

int answer_flags(int argc, char **argv, const char *help, const char *version) {
    if (argc <= 1) return -1;
    const char *name = argv[0] ? std::strrchr(argv[0], '/') : nullptr;
    name = name ? name + 1 : (argv[0] ? argv[0] : "program");
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(help, stdout);
        return written(name);
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", name, version);
        return written(name);
    }
    std::fprintf(stderr, "%s: unexpected argument '%s' (try --help)\n", name, argv[1]);
    return 2;
}

} // namespace program_flags

/*
 * Answers a lone --help or --version on standard output and returns the exit status, 2 for other
 * arguments, or -1 when there are none.
 */
#include "cli/cli.h"

#include <cstdio>
#include <cstring>

namespace cli {

int answer_flags(int argc, char **argv, const char *help, const char *version) {
    if (argc <= 1)
        return -1;
    const char *name = argv[0] ? std::strrchr(argv[0], '/') : nullptr;
    // The part after the last slash: "/usr/bin/tool" gives "tool".
    name = name ? name + 1 : (argv[0] ? argv[0] : "program");
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(help, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s\n", name, version);
        return 0;
    }
    std::fprintf(stderr, "%s: unexpected argument '%s' (try --help)\n", name, argv[1]);
    return 2;
}

} // namespace cli

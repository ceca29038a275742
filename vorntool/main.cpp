// vorn: keyed files from the shell, one command per job.
#include "dosio/dosio.h"
#include "vorntool/command.h"
#include "vorntool/failure.h"
#include "vorntool/work_file.h"

#include "vorn/file.h"

#include <csignal>
#include <cstdio>
#include <iostream>

namespace {

using namespace vorntool;

int report(const std::string &file, const std::string &what, exit_status status) {
    std::cout.flush();
    std::fputs(failure_line(file, what).c_str(), stderr);
    return status;
}

// The status of a run whose output is complete, unless standard output could not take it.
int written(int status) {
    std::cout.flush();
    return std::cout ? status : report("standard output", "write failed", status_trouble);
}

// A plain "no" from the engine (no room, the file exists) or trouble (everything else).
exit_status engine_status(const vorn::error &e) {
    int code = e.code().value();
    return code == vorn::result::index_full || code == vorn::code::file_exists ? status_no
                                                                              : status_trouble;
}

} // namespace

int main(int argc, char **argv) {
    // A closed pipe ends the output quietly, also when the caller ignored SIGPIPE.
    std::signal(SIGPIPE, SIG_DFL);
    dosio::ignore_size_limit_signal();
    report_leftovers();
    std::ios::sync_with_stdio(false);

    CLI::App app{"vorn - keyed files (.vrn) from the shell", "vorn"};
    app.set_version_flag("--version", "vorn " VORN_VERSION);
    app.require_subcommand(1, 1);
    add_commands(app);
    app.footer("FILE names a keyed file; \".vrn\" is added when the name has no extension, and the\n"
               "file is found without regard to case. Exit status: 0 done, 1 a plain no (not\n"
               "found, problems found, file exists, index full), 2 trouble.\n"
               "'vorn help COMMAND' or 'vorn COMMAND --help' explains one command.");
    try {
        app.parse(argc, argv);
        return written(status_ok);
    } catch (const CLI::CallForHelp &e) {
        return written(app.exit(e));
    } catch (const CLI::CallForAllHelp &e) {
        return written(app.exit(e));
    } catch (const CLI::CallForVersion &e) {
        return written(app.exit(e));
    } catch (const CLI::RequiredError &e) {
        // The one thing required at the top is the command; a word that names none lands here.
        if (app.get_subcommands().empty() && argc > 1 && argv[1][0] != '-')
            return report("", std::string("no command \"") + argv[1] + "\" (try 'vorn --help')",
                          status_trouble);
        return report("", std::string(e.what()) + " (try 'vorn --help')", status_trouble);
    } catch (const CLI::ParseError &e) {
        return report("", std::string(e.what()) + " (try 'vorn --help')", status_trouble);
    } catch (const failure &e) {
        return report(e.file(), e.what(), e.status());
    } catch (const vorn::error &e) {
        return report(e.file(), with_reason(e.code().message(), e.sys_errno()), engine_status(e));
    } catch (const std::bad_alloc &) {
        return report("", "out of memory", status_trouble);
    }
}

/*
 * Starts the maintenance utility and turns its outcome into the exit status. The command line is
 * answered first, from the help text and the engine's version string, and only when that yields no
 * status does control pass to the menu in run_utility.
 */
#include "program_flags/program_flags.h"
#include "dosio/dosio.h"
#include "vorn/vorn.h"
#include "vornadm/vornadm.h"

namespace {

const char help[] =
    "vornadm - maintenance utility for keyed files (.vrn)\n"
    "\n"
    "Usage: vornadm              run it in a terminal of at least 80 x 24\n"
    "       vornadm --help | --version\n"
    "\n"
    "Menu keys: 1 create and initialise a file   2 file status\n"
    "           3 resize and rehash a file       4 file definition\n"
    "           5 dump hash blocks               6 check hash codes of typed keys\n"
    "           7 record dump and delete         8 list the keyed files in a folder\n"
    "           Esc leaves the utility.\n"
    "In every function Enter goes on and Esc backs out; y and n answer questions.\n"
    "\n"
    "Files: a keyed file is named without its extension (COURSE opens course.vrn, in\n"
    "any case of letters); new files are written as <name>.vrn. A resize builds\n"
    "_rehash_.vrn, readable by you only, beside the file (beside a link's target)\n"
    "and renames it over the file when complete, with the file's mode and owner;\n"
    "programs writing to the file wait meanwhile and are refused once it is replaced.\n"
    "\n"
    "When standard input is not a terminal, each byte of it is one key and the last\n"
    "screen is written to standard output (exit status 3 when the keys run out).\n";

} // namespace

int main(int argc, char **argv) {
    // This comes first so that it holds for all later writes. By default the signal for exceeding
    // the file size limit ends a process, which could cut a write sequence short.
    dosio::ignore_size_limit_signal();
    int status = program_flags::answer_flags(argc, argv, help, vorn::vrversion);
    // Zero or more is a finished answer and becomes the exit status; a negative value means the
    // menu should run.
    if (status >= 0) return status;
    return run_utility();
}

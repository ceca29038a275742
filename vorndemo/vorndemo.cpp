// The course demonstration: a catalogue of training courses in the keyed file COURSE, kept
// open in slot 1 for the whole run, and a course list in course-number order.
#include "program_flags/program_flags.h"
#include "console/case_fold.h"
#include "console/console.h"
#include "console/keys.h"
#include "dosio/dosio.h"
#include "vorn/vorn.h"
#include "vorndemo/course_file.h"
#include "vorndemo/demo.h"
#include "vorndemo/password.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace vorndemo;

namespace {

// The normal way out: the files are closed before std::exit, which does not return to the menu
// loop.
[[noreturn]] void pgmxit() {
    vorn::vr_close_all();
    console::clrscr();
    std::exit(0);
}

// A null `why` prints the headline alone. The wait for a key keeps the message on the screen until
// it has been read; exit status 1 then tells a calling script of the failure.
[[noreturn]] void cannot_open(const char *why) {
    console::putch(0x07);
    console::print("\n$$$ CANNOT OPEN COURSE FILE $$$\n");
    if (why != nullptr) console::print("%s", why);
    console::get_key();
    vorn::vr_close_all();
    std::exit(1);
}

void show_menu(int recsize) {
    console::clrscr();
    console::print("                           VORN - Vornstore\n\n");
    console::print("                                    TEST APPLICATION\n\n\n\n\n");
    console::print("                                1 - (C)ourse Maintenance\n\n");
    console::print("                                2 - (L)ist Courses\n\n");
    console::print("                                3 - (Q)uit to DOS\n");
    // gotoxy takes the column first, so this is column 2 of row 24, the reverse of w_putp's order.
    console::gotoxy(2, 24);
    console::print("Course Record Size is %d\n", recsize);
}

} // namespace

const char help[] =
    "vorndemo - course catalogue demonstration on the keyed file COURSE\n"
    "\n"
    "Usage: vorndemo              run it in a terminal of at least 80 x 24\n"
    "       vorndemo --help | --version\n"
    "\n"
    "Menu keys: 1 or C  course maintenance: create, change and delete courses\n"
    "           2 or L  course list in course-number order (on the screen)\n"
    "           3, Q or Esc  quit\n"
    "In the course form Enter takes a field and Esc abandons the course; Del empties\n"
    "a field. Typing DELETE as the name of an existing course asks for the password.\n"
    "\n"
    "Files: COURSE.VRN in the current directory (any case of letters), made with\n"
    "vornadm: key length at least 9, record size 118. Sort work files go to the\n"
    "directory named by TMP, else TMPDIR or /tmp, and are removed after the list.\n"
    "\n"
    "Settings: VORNDEMO_PASSWORD, the deletion password (at most 8 characters, any\n"
    "case). Without it, or when it is longer, every deletion is refused with\n"
    "INVALID PASSWORD.\n";

int main(int argc, char **argv) {
    dosio::ignore_size_limit_signal();
    // Flags are answered before the console starts or the course file is opened. A status of 0 or
    // more is the exit status; a negative one means that the program goes on.
    int status = program_flags::answer_flags(argc, argv, help, vorn::vrversion);
    if (status >= 0) return status;
    // The setting has to be read before the first course form, since without it each deletion is
    // refused. One that is too long does not stop the program: it runs on without a password.
    if (load_password() == password_setting::too_long)
        console::notice_before_start("VORNDEMO_PASSWORD is longer than 8 characters and is "
                                     "ignored");
    console::start();
    // dosio removes the sort's work files on SIGINT, SIGTERM and SIGHUP by itself; the console
    // also ends the program on SIGQUIT and SIGABRT, and removes them then through this.
    console::at_signal(dosio::remove_temp_files);

    const int recsize = course_recsize;
    std::string why;
    // Maintenance and the list both work through the open course slot, so a failure here ends the
    // program before the menu is shown.
    if (!open_course(why)) cannot_open(why.empty() ? nullptr : why.c_str());

    // The loop has no exit but pgmxit. A key that fits no choice just draws the menu again, as
    // does the return from either routine.
    for (;;) {
        show_menu(recsize);
        const int sel = console::upper_key(console::get_key());
        if (sel == console::key::esc || sel == '3' || sel == 'Q') pgmxit();
        if (sel == '1' || sel == 'C')
            mcourse();
        else if (sel == '2' || sel == 'L')
            courselist();
    }
}

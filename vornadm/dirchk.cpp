// Menu function 8: the keyed files of a directory.
#include "console/keys.h"
#include "dosio/dosio.h"
#include "vornadm/vornadm.h"
#include "windows/windows.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// Lists the names matching *.vrn in a directory the user enters, then their count. The entry field
// starts with the current directory. Esc returns false, while a finished list waits for a key and
// returns true, the value that asks for another pass.
void dirchk() {
    in_function_window(window_shape::listing, "DIRECTORY", [] {
        windows::w_clr();
        windows::w_putp(1, 1, "Enter Directory to check for VRN files:\n");
        // A Linux path can be longer than a DOS one; the buffer takes it whole.
        std::string here = dosio::current_dir();
        // The zero fill ends the string, since the copy below brings no terminator.
        std::vector<char> cdir(here.size() + 81, '\0');
        std::memcpy(cdir.data(), here.data(), here.size());
        if (windows::w_enter(cdir.data(), 64, 1) == console::key::esc) return false;

        int count = 0;
        windows::w_pc(4, 1);
        std::string pattern = cdir.data();
        if (pattern.empty() || (pattern.back() != '/' && pattern.back() != '\\')) pattern += '/';
        pattern += "*.vrn";

        dosio::find_data fb;
        for (int rc = dosio::find_first(pattern.c_str(), 0, fb); rc == 0;
             rc = dosio::find_next(fb)) {
            windows::w_puts((fb.name + "\n").c_str());
            ++count;
        }
        // Reached also when nothing matched and the loop never ran.
        dosio::find_close(fb);

        char sline[64];
        std::snprintf(sline, sizeof sline, "**** %d VORNLINK FILES FOUND ****", count);
        windows::w_puts(sline);
        console::get_key();
        return true;
    });
}

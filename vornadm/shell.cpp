// VORNADM: the menu shell of the maintenance utility.
#include "console/console.h"
#include "console/keys.h"
#include "vorn/vorn.h"
#include "vornadm/vornadm.h"
#include "windows/windows.h"

#include <cstring>

// Prompts accept up to 40 characters into this buffer, which leaves room for the terminating zero.
char dosfn[48];

namespace {

// One row ties a key to its menu text and its function. run_utility both draws and dispatches from
// the table, so a new function needs only a row here, and the order of rows is the order on
// screen.
struct menu_entry {
    int key;
    const char *line;
    void (*run)();
};

const menu_entry menu[] = {
    {'1', "1. File Create / Initialize", finit},
    {'2', "2. File Status", fstatus},
    {'3', "3. File Re-Size", fresize},
    {'4', "4. File Definition Display", vrndef},
    {'5', "5. Dump Hash Blocks", hashdump},
    {'6', "6. Check HashCodes", chkhc},
    {'7', "7. Record Dump", recdump},
    {'8', "8. Directory Check", dirchk},
};

} // namespace

int run_utility() {
    dosfn[0] = '\0';
    windows::w_init(3, 0);
    windows::w_clr();
    windows::w_putp(1, 20, "Vornstore - ");
    windows::w_puts(vorn::vrversion);

    int mm = windows::w_add(8, 19, 25, 55, 2, 3, 0, "Utilities V2.1");
    int row = 2;
    for (const menu_entry &m : menu)
        windows::w_putp(row++, 2, m.line);

    for (;;) {
        int sel = console::get_key();
        if (sel == console::key::esc) break;
        // A key without an entry matches nothing and the loop simply reads the next one. Each
        // function returns here when it is done, and the menu goes on until Esc.
        for (const menu_entry &m : menu)
            if (m.key == sel) m.run();
    }

    // The menu window is deleted while the window library is still running; only after w_quit is
    // the console written to directly.
    windows::w_del(mm);
    windows::w_quit();
    // No command interpreter is started: the console clears the screen itself.
    console::clrscr();
    console::print("\nVORN Utilities - Completed\n");
    return 0;
}

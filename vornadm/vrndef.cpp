// Menu function 4: the geometry recorded in a keyed file's header.
#include "vorn/vorn.h"
#include "vornadm/vornadm.h"
#include "windows/windows.h"

using namespace vorn;
using namespace windows;

void vrndef() {
    int fdw = w_add(2, 24, 1, 80, 1, 3, 0, "FILE DEFINITION");
    for (;;) {
        w_clr();
        dispfd();
        if (!dfopen(2, 17, 1)) break;
        // The table entry keeps the header's values after the close.
        vr_close(1);
        show_definition(2);
        w_putp(22, 2, "### Press <ENTER> for Next File or <ESC> to Quit ###");
        if (cresp() == 0x1b) break;
    }
    w_del(fdw);
}

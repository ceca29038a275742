// A small program on the window library for the tests that run it as a subprocess: three
// overlapping framed windows, text that wraps and scrolls, and one field entry. After the
// entry it waits for a key, then closes every window and ends.
#include "console/console.h"
#include "windows/windows.h"

#include <cstdio>

using namespace windows;

int main() {
    w_init(7, 1);
    w_clr();
    w_putp(1, 2, "Window check");

    const int first = w_add(3, 12, 3, 42, 2, 14, 1, "FIRST");
    w_puts("Text in the first window runs on past the right edge and wraps.");

    const int second = w_add(7, 17, 30, 76, 1, 15, 4, "SECOND");
    w_scroll = 1;
    char line[48];
    for (int i = 1; i <= 12; ++i) {
        std::snprintf(line, sizeof line, "Line %d of the scrolling window\n", i);
        w_puts(line);
    }

    const int entry = w_add(15, 19, 8, 50, 3, 0, 7, "ENTRY");
    w_putp(2, 2, "Name: ");
    char name[16] = "";
    const int key = w_enter(name, 15, 0);
    w_del(entry);

    w_act(static_cast<std::uint8_t>(second));
    if (key == 0x1B) {
        w_puts("Entry abandoned\n");
    } else {
        w_puts("You typed: ");
        w_puts(name);
        w_puts("\n");
    }
    w_act(static_cast<std::uint8_t>(first));
    w_putp(8, 1, "Press a key to close");
    console::getch();

    w_quit();
    w_putp(3, 2, "All windows closed");
    return 0;
}

// A small program on the console for the tests that run it as a subprocess: it draws a framed
// box straight into the cells, then shows the code of every key it reads until 'q'.
//   console_probe            the key loop ('d' pauses ten seconds in all, 'c' computes for a
//                            second and a half without a look at the keys, 'b' rings the bell)
//   console_probe signal     registers a cleanup and ends itself with SIGTERM
//   console_probe bench N    N progress counters written into the cells, time on stderr
//   console_probe progress   a counter written into the cells for two seconds, then a key
#include "console/console.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

void put_cell(int row, int col, std::uint8_t ch, std::uint8_t attr) {
    std::uint8_t *cell = console::cells() + (row * console::cols + col) * 2;
    cell[0] = ch;
    cell[1] = attr;
}

void draw_box() {
    const int top = 1, left = 2, bottom = 5, right = 30;
    for (int c = left; c <= right; ++c) {
        put_cell(top, c, 0xCD, 0x1E);
        put_cell(bottom, c, 0xCD, 0x1E);
    }
    for (int r = top + 1; r < bottom; ++r) {
        put_cell(r, left, 0xBA, 0x1E);
        put_cell(r, right, 0xBA, 0x1E);
        for (int c = left + 1; c < right; ++c)
            put_cell(r, c, ' ', 0x1E);
    }
    put_cell(top, left, 0xC9, 0x1E);
    put_cell(top, right, 0xBB, 0x1E);
    put_cell(bottom, left, 0xC8, 0x1E);
    put_cell(bottom, right, 0xBC, 0x1E);
    const char *title = " PROBE ";
    for (int i = 0; title[i]; ++i)
        put_cell(top, left + 2 + i, static_cast<std::uint8_t>(title[i]), 0x1E);
    put_cell(3, 4, 0x03, 0x1C);
    put_cell(3, 5, 0xDB, 0x1A);
    put_cell(3, 6, 0xB0, 0x1B);
    console::changed();
}

void on_term() {
    const char msg[] = "cleanup ran\n";
    ssize_t ignored = ::write(2, msg, sizeof msg - 1);
    (void)ignored;
}

double seconds_for(long n, bool notify) {
    auto t0 = std::chrono::steady_clock::now();
    std::uint8_t *cells = console::cells();
    for (long i = 0; i < n; ++i) {
        // The last four digits of the counter, as a progress line shows them.
        long v = i;
        for (int k = 3; k >= 0; --k, v /= 10)
            cells[(10 * console::cols + 40 + k) * 2] = static_cast<std::uint8_t>('0' + v % 10);
        if (notify) console::changed();
        // Keeps the compiler from folding the loop when changed() is not called.
        asm volatile("" ::: "memory");
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The same counter loop without and with changed(), best of three, so that its cost shows on
// its own.
int bench(long n) {
    double plain = 1e9, notified = 1e9;
    for (int round = 0; round < 3; ++round) {
        plain = std::min(plain, seconds_for(n, false));
        notified = std::min(notified, seconds_for(n, true));
    }
    double per = n ? (notified - plain) / static_cast<double>(n) * 1e9 : 0.0;
    std::fprintf(stderr, "%ld updates: %.3f s without changed(), %.3f s with, %.1f ns a call\n", n,
                 plain, notified, per);
    return 0;
}

// Long output without a key wait: the terminal must show it while it runs.
int progress() {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::uint8_t *cells = console::cells();
    for (long i = 1; std::chrono::steady_clock::now() < end; ++i) {
        char text[16];
        int len = std::snprintf(text, sizeof text, "count %ld", i);
        for (int k = 0; k < len; ++k)
            cells[k * 2] = static_cast<std::uint8_t>(text[k]);
        console::changed();
    }
    console::gotoxy(1, 3);
    console::cputs("done");
    console::getch();
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc > 2 && std::strcmp(argv[1], "bench") == 0) return bench(std::atol(argv[2]));
    if (argc > 1 && std::strcmp(argv[1], "progress") == 0) return progress();
    if (argc > 1 && std::strcmp(argv[1], "signal") == 0) {
        console::at_signal(on_term);
        console::cputs("waiting");
        std::raise(SIGTERM);
        return 0;
    }
    console::textattr(0x07);
    console::clrscr();
    draw_box();
    console::gotoxy(1, 8);
    console::print("Keys:");
    console::gotoxy(1, 9);
    for (;;) {
        int c = console::getch();
        console::print("%02X ", c);
        if (c == 'q') return 0;
        if (c == 'd')
            for (int i = 0; i < 10; ++i)
                console::delay(1000);
        if (c == 'c') {
            console::delay(0); // the code shows before the work begins
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
            while (std::chrono::steady_clock::now() < end) {
            }
        }
        if (c == 'b') console::bell();
    }
}

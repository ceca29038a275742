// Menu function 6: the home block of typed keys in a file of a given geometry.
#include "console/keys.h"
#include "vorn/vorn.h"
#include "vornadm/vornadm.h"
#include "windows/windows.h"

#include <cstdio>
#include <cstring>
#include <string>

// Shows which block of the hash index a typed key hashes to, for the file open in slot 1. The
// answer comes from the key and the file's block count alone, so the key need not be stored there.
// Esc ends the entry loop.
void chkhc() {
    for_each_file(window_shape::listing, "CHECK HASH CODES", next_file::press_line, [] {
        char sline[160];
        char hkey[41];
        const auto &f = vorn::ftbl[1];
        // The name may fill its field without a terminator, so the length is bounded by the field.
        std::string fname(f.fname, strnlen(f.fname, sizeof f.fname));
        std::snprintf(sline, sizeof sline, "Hashcode Check - File:%s     %ld Hash Blocks\n",
                      fname.c_str(), static_cast<long>(f.hblocks));
        // keysize counts the terminator: a stored 41 is shown as 40.
        windows::w_putp(1, 1, sline);
        std::snprintf(sline, sizeof sline, "Key Size = %d    Record Size = %d", f.keysize - 1,
                      f.recsize);
        windows::w_putp(2, 1, sline);

        int row = 5;
        for (;;) {
            windows::w_pc(4, 1);
            windows::w_lblank(0);
            windows::w_puts("Enter KEY: ");
            if (windows::w_enter(hkey, 40, 0) == console::key::esc) break;
            long hc = static_cast<long>(vorn::khash(hkey, f.hblocks));
            // Results use rows 6 to 22; the next one goes back to row 6 and overwrites the oldest.
            if (++row > 22) row = 6;
            windows::w_pc(row, 1);
            windows::w_lblank(0);
            std::snprintf(sline, sizeof sline, "%s Hashed to Block %ld\n", hkey, hc);
            windows::w_puts(sline);
        }
    });
}

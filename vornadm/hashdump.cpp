// Menu function 5: the live keys of each hash block, one block per screen.
#include "console/keys.h"
#include "vorn/vorn.h"
#include "vornadm/vornadm.h"
#include "windows/windows.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

void hashdump() {
    for_each_file(window_shape::listing, "HASH BLOCK DUMP", next_file::end_of_file_line, [] {
        char sline[160];
        const auto &f = vorn::ftbl[1];
        // The name is copied with a bound, so a field filled to its last byte without a zero is
        // not read past its end.
        std::string fname(f.fname, strnlen(f.fname, sizeof f.fname));
        std::int32_t rcount = 0, dcount = 0;
        for (std::int32_t hblk = 0; hblk < f.hblocks; ++hblk) {
            windows::w_clr();
            std::snprintf(sline, sizeof sline,
                          "Hash Index Block Dump - File # %d : %s   %ld Blocks\n", 1, fname.c_str(),
                          static_cast<long>(f.hblocks));
            windows::w_puts(sline);
            // keysize is one more than the key length shown: a value of 11 appears as 10.
            std::snprintf(sline, sizeof sline,
                          "Key Size = %d  Keys/Block = %d  Block Number = %ld\n\n", f.keysize - 1,
                          f.kpb, static_cast<long>(hblk));
            windows::w_puts(sline);
            // The heading is already drawn at this point, so after a failed read the screen still
            // names the block concerned. The loop ends without counts for it.
            if (vorn::read_hblk(f.handle, hblk) == -1) break;

            int brcount = 0, bdcount = 0;
            for (int i = 0, slots = block_slots(); i < slots; ++i) {
                const char *hp = vorn::hbuf + i * f.keysize;
                // Nothing after a never-used slot is looked at. Deleted slots do not stop the
                // scan, because live keys can stand behind them.
                if (hp[0] == vorn::slot_never_used) break;
                if (hp[0] == vorn::slot_deleted) {
                    ++bdcount;
                    continue;
                }
                windows::w_puts(
                    (std::string(hp, strnlen(hp, static_cast<std::size_t>(f.keysize))) + "  ")
                        .c_str());
                ++brcount;
            }
            // The file totals run on from block to block: 5 records in block 0 and 3 in block 1
            // make the FILE line read 8 on the second screen.
            rcount += brcount;
            dcount += bdcount;

            std::snprintf(sline, sizeof sline, "\n\nBLOCK   Records: %d    Deleted: %d", brcount,
                          bdcount);
            windows::w_puts(sline);
            std::snprintf(sline, sizeof sline, "\n FILE   Records: %ld    Deleted: %ld",
                          static_cast<long>(rcount), static_cast<long>(dcount));
            windows::w_puts(sline);
            windows::w_puts("\n>== Press <ENTER> for Next Block or <ESC> to Quit this File ==<");
            // cresp returns Enter or Esc and nothing else. Esc leaves just this block loop;
            // for_each_file then closes the file and asks about the next one.
            if (cresp() == console::key::esc) break;
        }
    });
}

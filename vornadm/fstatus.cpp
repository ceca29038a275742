// Menu function 2: fill and overflow state of a keyed file's hash index.
#include "vorn/vorn.h"
#include "vornadm/vornadm.h"
#include "windows/windows.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A share of zero positions or zero keys is shown as 0.00% rather than divided by zero.
void put_percent(int row, std::int32_t count, std::int32_t divisor) {
    char resp[20];
    // The product is formed in 64 bits, because a count above 21,474,836 times 100 no longer fits
    // in 32. A count of 3 with a divisor of 8 gives 300 / 8 = 37.5, shown as "37.50%".
    double pct = divisor == 0 ? 0.0 : static_cast<double>(std::int64_t{count} * 100) / divisor;
    std::snprintf(resp, sizeof resp, "%5.2f%%", pct);
    windows::w_putp(row, 51, resp);
}

void put_counter(int row, std::int32_t v) {
    char resp[20];
    std::snprintf(resp, sizeof resp, "%8ld", static_cast<long>(v));
    windows::w_putp(row, 16, resp);
}

} // namespace

void fstatus() {
    for_each_file(window_shape::definition, "FILE STATUS", next_file::press_line, [] {
        show_definition(2);

        const auto &f = vorn::ftbl[1];
        std::int32_t counter = 0, dcounter = 0, ocounter = 0;
        windows::w_putp(12, 1, "   ------- RECORDS -------             --- FILE SPACE ---");
        windows::w_putp(13, 1, "     FOUND:                                 USED:");
        windows::w_putp(14, 1, "   DELETED:                            REMAINING:");
        windows::w_putp(15, 1, " OVERFLOWS:                  OVERFLOW PERCENTAGE:");

        for (std::int32_t hb = 0; hb < f.hblocks; ++hb) {
            if (vorn::read_hblk(f.handle, hb) == -1) break;
            for (int slot = 0, slots = block_slots(); slot < slots; ++slot) {
                const char *hp = vorn::hbuf + slot * f.keysize;
                // A never-used slot ends the block, while a deleted one is only passed over, since
                // live keys may follow it.
                if (hp[0] == vorn::slot_never_used) break;
                if (hp[0] == vorn::slot_deleted) {
                    ++dcounter;
                    continue;
                }
                ++counter;
                // khash needs a terminated string, and the bounded copy supplies one even when no
                // zero byte lies within keysize.
                std::string k(hp, strnlen(hp, static_cast<std::size_t>(f.keysize)));
                // A key belongs in the block its hash names. One that hashes to block 3 but is
                // found in block 4 counts as an overflow, and still as a record too.
                if (vorn::khash(k.c_str(), f.hblocks) != hb) ++ocounter;
            }
            put_counter(13, counter);
            put_counter(14, dcounter);
            put_counter(15, ocounter);
        }

        std::int32_t frcount = f.records;
        // Deleted slots count as free here. With 1000 records, 250 live and 50 deleted, USED is
        // 25.00% and REMAINING 75.00%. The overflow share below is taken of the live keys instead,
        // not of the capacity.
        std::int32_t rremain = frcount - counter;
        put_percent(13, counter, frcount);
        put_percent(14, rremain, frcount);
        put_percent(15, ocounter, counter);
    });
}

// Prompts, messages and displays shared by the menu functions.
#include "console/case_fold.h"
#include "console/console.h"
#include "console/keys.h"
#include "dosio/dosio.h"
#include "vorn/vorn.h"
#include "vornadm/vornadm.h"
#include "windows/windows.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

int dfopen(int row, int col, int opnflg) {
    for (;;) {
        windows::w_pc(row, col);
        windows::w_lblank(40);
        if (windows::w_enter(dosfn, 40, 1) == console::key::esc) return 0;
        // The name is capitalised before it is used, so the open here, a later reopen and the
        // definition display all work with the same spelling.
        console::to_capitals(dosfn);
        if (!opnflg) return 1;
        if (vorn::vr_open(1, dosfn) == 0) return 1;
        windows::beep();
        // The message takes the place of the typed name. After a key the loop starts over, blanks
        // the field and prompts again.
        windows::w_pc(row, col);
        windows::w_lblank(40);
        windows::w_puts("$$ Vornlink File Open Failed $$");
        console::get_key();
    }
}

bool reopened_after_replace() {
    if (vorn::vrerror != vorn::code::file_replaced) return false;
    // The replaced file must be closed first, because the new one is opened in the same slot, 1.
    vorn::vr_close(1);
    if (vorn::vr_open(1, dosfn) == 0) return true;
    // The failed open may have left its own code in vrerror. Putting the first one back lets the
    // caller report the replacement that stopped its call.
    vorn::vrerror = vorn::code::file_replaced;
    return false;
}

int getyn() {
    for (;;) {
        const int c = console::lower_key(console::get_key());
        if (c == 'y' || c == 'n' || c == console::key::esc) return c;
    }
}

int cresp() {
    for (;;) {
        int c = console::get_key();
        // Other keys are dropped silently, so callers can test for Esc alone and take everything
        // else as Enter.
        if (c == console::key::enter || c == console::key::esc) return c;
    }
}

void emsg(int r, int c, const char *msg) {
    console::putch(0x07);
    windows::w_putp(r, c, msg);
    console::get_key();
    windows::w_pc(r, c);
    // A count of 0 blanks the rest of the row, so the length of msg does not matter.
    windows::w_lblank(0);
}

void dispfd() {
    static const char *const labels[] = {
        "VORN Filename:",
        "     Key Size:",
        "  Record Size:",
        " Record Count:",
        "   Key Blocks:",
        "   Keys/Block:",
        "  Total Space:              Bytes",
    };
    windows::w_putp(2, 2, " DOS Filename:");
    // The seven labels fill rows 4 to 10, and show_definition writes its values to the same rows
    // by number. Reordering or inserting a label means changing the rows there as well.
    int row = 4;
    for (const char *l : labels)
        windows::w_putp(row++, 2, l);
}

void show_definition(int dosrow) {
    const auto &f = vorn::ftbl[1];
    char resp[40];
    windows::w_putp(dosrow, 17, dosfn);
    windows::w_putp(4, 17, std::string(f.fname, strnlen(f.fname, sizeof f.fname)).c_str());
    std::snprintf(resp, sizeof resp, "%12d", f.keysize - 1);
    windows::w_putp(5, 17, resp);
    std::snprintf(resp, sizeof resp, "%12d", f.recsize);
    windows::w_putp(6, 17, resp);
    std::snprintf(resp, sizeof resp, "%12ld", static_cast<long>(f.records));
    windows::w_putp(7, 17, resp);
    std::snprintf(resp, sizeof resp, "%12ld", static_cast<long>(f.hblocks));
    windows::w_putp(8, 17, resp);
    std::snprintf(resp, sizeof resp, "%12d", f.kpb);
    windows::w_putp(9, 17, resp);
    // Wide arithmetic: a large file must give asterisks, not an overflow.
    fmtval(static_cast<double>(vorn::file_length(f)), resp, 12);
    windows::w_putp(10, 17, resp);
}

int block_slots() {
    const auto &f = vorn::ftbl[1];
    // A keysize of 0 would divide by zero below. Returning 0 makes the callers' slot loops run no
    // pass at all.
    if (f.keysize < 1 || f.kpb < 0) return 0;
    int fit = vorn::hblock_size / f.keysize;
    // If 46 keys fit in a block and the header claims 60, the result is 46; if it claims 40, the
    // result is 40.
    return f.kpb < fit ? f.kpb : fit;
}

void show_layout_count(const vorn::layout_piece &p, int row) {
    char count[20];
    // A block piece goes to the given row, and every other piece to the row below in a wider
    // field, so the two counters never overwrite each other.
    const bool block = p.part == vorn::layout_part::block;
    std::snprintf(count, sizeof count, block ? "%5ld" : "%7ld", static_cast<long>(p.count));
    windows::w_putp(block ? row : row + 1, block ? 27 : 31, count);
}

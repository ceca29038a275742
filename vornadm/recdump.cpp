// Menu function 7: browse the records of a keyed file by number or by key, dump their bytes and
// delete them.
#include "console/case_fold.h"
#include "console/keys.h"
#include "vornadm/vornadm.h"

#include "vorn/vorn.h"
#include "windows/windows.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void put_header() {
    char sline[82];
    windows::w_clr();
    std::snprintf(sline, sizeof sline, " DOS Filename: %s\n", dosfn);
    windows::w_puts(sline);
    std::snprintf(sline, sizeof sline, "VORN Filename: %s", vorn::ftbl[1].fname);
    windows::w_puts(sline);
    std::snprintf(sline, sizeof sline, "RECORD #:            (LASTRECORD: %6ld)\n",
                  static_cast<long>(vorn::rec));
    windows::w_putp(5, 1, sline);
    windows::w_puts("     KEY:\n");
    windows::w_puts("DATA --------------------------------------------------------\n");
}

// Printable bytes as themselves, every other byte as its value in hexadecimal.
void dump(const unsigned char *dbuf, int n) {
    char sline[82];
    windows::w_pc(8, 1);
    for (int p = 0; p < n; ++p) {
        if (dbuf[p] >= 0x20 && dbuf[p] <= 0x7F) {
            windows::w_putc(dbuf[p]);
        } else {
            std::snprintf(sline, sizeof sline, " %02X ", dbuf[p]);
            windows::w_puts(sline);
        }
    }
}

// A number outside the file is reported with the code of a failed hash block read, as the
// browser has always shown it.
constexpr int outside_file_code = 8;

void read_error(int code) {
    char sline[82];
    std::snprintf(sline, sizeof sline, "RECORD READ ERROR, %d", code);
    windows::w_putp(10, 10, sline);
    console::get_key();
}

// Deletes the record shown (key and data as shown) in one turn with the check that its slot
// still holds it: meanwhile another program may have deleted it and stored another there, or
// replaced the file. 0, or -1 with the code in vrerror.
std::int16_t delete_shown(const char *shown_key, const unsigned char *shown_data) {
    if (vorn::hold_turn(1) != 0) {
        reopened_after_replace();
        return vorn::result::failed;
    }
    unsigned char now[513];
    std::int16_t rc = vorn::read_rec(1, reinterpret_cast<char *>(now));
    if (rc == vorn::result::ok &&
        (std::strcmp(vorn::key, shown_key) != 0 ||
         std::memcmp(now, shown_data, static_cast<std::size_t>(vorn::ftbl[1].recsize)) != 0)) {
        vorn::vrerror = vorn::code::record_changed;
        rc = vorn::result::failed;
    }
    if (rc == vorn::result::ok) rc = vorn::rdelete(1, vorn::rec);
    vorn::end_turn(1);
    return rc;
}

enum class pass_end { next, close };

// One pass of the browser: choose a record (or move on from the one shown), show it and take a
// command.
pass_end record_pass(int &recflag, int &nxtflag, char *keystr) {
    char recstr[15];
    unsigned char dbuf[513];

    put_header();
    if (nxtflag == 1) {
        if (recflag == 1) ++vorn::rec;
    } else {
        windows::w_pc(5, 12);
        windows::w_enter(recstr, -14, 0);
        // The field takes up to 14 digits; anything beyond the 32-bit range is out of the file
        // just as well.
        long long n = std::strtoll(recstr, nullptr, 10);
        if (n < INT32_MIN) n = INT32_MIN;
        if (n > INT32_MAX) n = INT32_MAX;
        vorn::rec = static_cast<std::int32_t>(n);
        if (vorn::rec < 0 || vorn::rec >= vorn::ftbl[1].records) {
            read_error(outside_file_code);
            return pass_end::next;
        }
        recflag = 1;
        keystr[0] = '\0';
        if (recstr[0] == '\0') {
            windows::w_pc(6, 12);
            windows::w_enter(keystr, 40, 0);
            if (keystr[0] == '\0') return pass_end::close;
            recflag = 0;
            vorn::rec = -1;
        }
    }
    nxtflag = 0;

    char *buf = reinterpret_cast<char *>(dbuf);
    auto read = [&] {
        return recflag == 1 ? vorn::read_rec(1, buf) : vorn::read_key(1, keystr, buf);
    };
    int rc = read();
    // A file that another program replaced (a resize) is read again under its name.
    if (rc == vorn::result::failed && reopened_after_replace()) rc = read();
    if (rc != 0) {
        read_error(vorn::vrerror);
        return pass_end::next;
    }

    char shown_key[vorn::max_keysize];
    std::memcpy(shown_key, vorn::key, sizeof shown_key);
    char sline[82];
    std::snprintf(sline, sizeof sline, "%-40s", vorn::key);
    windows::w_putp(6, 12, sline);
    std::snprintf(sline, sizeof sline, "%8ld", static_cast<long>(vorn::rec));
    windows::w_putp(5, 12, sline);
    dump(dbuf, vorn::ftbl[1].recsize);

    windows::w_puts("\n<<< (D)el (N)ext (K)eyNext >>>");
    // An extended key is read whole and matches no command.
    int delresp = console::lower_key(console::get_key());
    if (delresp == 'd') {
        windows::w_puts("\n** DELETE THIS RECORD (Y/N)?");
        delresp = console::lower_key(console::get_key());
        if (delresp == 'y') {
            if (delete_shown(shown_key, dbuf) == -1) {
                read_error(vorn::vrerror);
                return pass_end::next;
            }
            windows::w_puts("\n$$$ RECORD DELETED $$$");
            console::get_key();
        }
    } else if (delresp == 'n') {
        nxtflag = 1;
    }
    // Checked after the delete question on purpose: the answer k there acts as KeyNext.
    if (delresp == 'k') {
        nxtflag = 1;
        recflag = 0;
        std::strcpy(keystr, vorn::key);
    }
    return pass_end::next;
}

} // namespace

void recdump() {
    for_each_file(window_shape::listing, "RECORD DUMP", next_file::file_prompt, [] {
        char keystr[43];
        int recflag = 0;
        int nxtflag = 0;
        vorn::rec = 0;
        while (record_pass(recflag, nxtflag, keystr) == pass_end::next) {
        }
    });
}

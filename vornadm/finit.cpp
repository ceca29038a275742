// Menu function 1: create and initialise new keyed files.
#include "console/keys.h"
#include "dosio/dosio.h"
#include "dosio/work_file.h"
#include "vorn/vorn.h"
#include "vornadm/vornadm.h"
#include "windows/windows.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Optional sign, then digits up to the first other character; an empty entry is 0.
long entry_value(const char *s) {
    bool neg = false;
    if (*s == '+' || *s == '-') neg = *s++ == '-';
    long v = 0;
    while (std::isdigit(static_cast<unsigned char>(*s)))
        v = v * 10 + (*s++ - '0');
    return neg ? -v : v;
}

void put_value(int row, const char *fmt, long v) {
    char resp[20];
    std::snprintf(resp, sizeof resp, fmt, v);
    windows::w_putp(row, 17, resp);
}

void put_fmtval(int row, std::int64_t v) {
    char resp[20];
    fmtval(static_cast<double>(v), resp, 12);
    windows::w_putp(row, 17, resp);
}

// Numeric entry at (row, 17) after blanking `blank` cells; false on Esc.
bool number_entry(int row, int blank, int width, long &value) {
    char resp[20];
    windows::w_pc(row, 17);
    windows::w_lblank(blank);
    if (windows::w_enter(resp, -width, 0) == console::key::esc) return false;
    value = entry_value(resp);
    return true;
}

enum class outcome { next_file, quit };

// A write counts only when it stored every byte asked.
bool wrote(long got, std::size_t asked) {
    return got >= 0 && static_cast<std::size_t>(got) == asked;
}

// A name DOS could have made: no wildcard, redirection, pipe or quote character in its last
// part, and that part not empty or only dots (on Linux such a file would be hidden from the
// directory check). Control characters never reach the name: the entry field refuses them.
bool creatable_name(std::string_view dosname) {
    const auto sep = dosname.find_last_of("\\/");
    std::string_view base = sep == std::string_view::npos ? dosname : dosname.substr(sep + 1);
    if (sep == std::string_view::npos && base.size() >= 2 && base[1] == ':') base.remove_prefix(2);
    if (base.find_first_not_of('.') == std::string_view::npos) return false;
    return base.find_first_of("*?<>|\"") == std::string_view::npos;
}

// Makes the file of a confirmed layout: the file itself, its header, the hash index and the data.
// They are written into a work file that takes the name at the end, and only while no other
// program has made a file of that name meanwhile; a file whose writing failed takes it as far as
// it was written, and an interrupted create leaves nothing.
outcome create_file(const std::string &doschk, const char *filename, const vorn::geometry &l) {
    const std::string target = dosio::resolve(doschk.c_str());
    // A file made under the name while the dialogue ran is another program's: it is never
    // replaced. Anything else under the name (a FIFO, a device) cannot be created over.
    if (dosio::env().status(target, true).regular) {
        emsg(12, 2, "$$ File Already Exists - Choose Another Filename $$");
        return outcome::quit;
    }
    dosio::work_file work;
    if (creatable_name(dosfn) && !dosio::env().status(target, false).exists)
        work = dosio::work_file(target);
    if (!work.ok()) {
        emsg(12, 2, "$$ UNABLE TO CREATE NEW FILE $$");
        return outcome::quit;
    }
    const int fh = work.handle();
    windows::w_pc(12, 1);
    windows::w_lblank(0);
    windows::w_puts("** File Created");

    auto fail = [&](const char *msg) {
        work.place(target);
        work = dosio::work_file();
        emsg(16, 2, msg);
        return outcome::quit;
    };
    const auto failed = vorn::write_new_layout(make_header(l, filename), [fh](const vorn::layout_piece &p) {
        if (p.part == vorn::layout_part::block && p.count == 1) {
            windows::w_putp(14, 2, "Initializing Hash Index:");
            windows::w_putp(15, 2, "Inializing Data File, Record:");
        }
        if (p.part != vorn::layout_part::header) show_layout_count(p, 14);
        return wrote(dosio::pwrite(fh, p.bytes, p.size, p.offset), p.size);
    });
    if (failed == vorn::layout_part::header) return fail("$$ ERROR Writing File Header $$");
    if (failed == vorn::layout_part::block) return fail("$$ ERROR Writing Hash Block $$");
    if (failed == vorn::layout_part::records) return fail("$$ ERROR Writing record $$");

    const int placed = work.place(target);
    if (placed != 0) {
        emsg(12, 2,
             placed == dosio::name_taken ? "$$ File Already Exists - Choose Another Filename $$"
                                         : "$$ UNABLE TO CREATE NEW FILE $$");
        return outcome::quit;
    }
    work = dosio::work_file();
    windows::w_putp(16, 2, "## Create & Initialize Complete ##");
    windows::w_puts("\n ### Press <ENTER> for Next File or <ESC> to Quit ###");
    return cresp() == console::key::enter ? outcome::next_file : outcome::quit;
}

// One pass of the dialogue, from a cleared window to a created file or the end.
outcome one_file() {
    windows::w_clr();
    dispfd();
    if (!dfopen(2, 17, 0)) return outcome::quit;
    windows::w_putp(2, 17, dosfn);

    std::string doschk = std::string(dosfn) + ".vrn";
    int existing = dosio::open_readonly(doschk.c_str());
    if (existing >= 0) {
        dosio::close(existing);
        emsg(12, 2, "$$ File Already Exists - Choose Another Filename $$");
        return outcome::quit;
    }

    char filename[16];
    for (;;) {
        windows::w_pc(4, 17);
        windows::w_lblank(20);
        if (windows::w_enter(filename, 15, 0) == console::key::esc) return outcome::quit;
        if (filename[0]) break;
        emsg(12, 2, "$$ You Must Supply a User Filename $$");
    }

    long keylen = 0;
    for (;;) {
        if (!number_entry(5, 8, 3, keylen)) return outcome::quit;
        if (keylen >= 1 && keylen <= vorn::max_key_length) break;
        emsg(12, 2, "$$ Key Size Must be Between 1 and 40 Characters $$");
    }
    put_value(5, "%12ld", keylen);

    long recsize = 0;
    for (;;) {
        if (!number_entry(6, 10, 3, recsize)) return outcome::quit;
        if (recsize >= vorn::min_recsize && recsize <= vorn::max_recsize) break;
        emsg(12, 2, "$$ Record Size Must be Between 2 and 512 Bytes $$");
    }
    put_value(6, "%12ld", recsize);

    vorn::geometry l;
    for (;;) {
        long count = 0;
        if (!number_entry(7, 12, 9, count)) return outcome::quit;
        // A negative count has no layout: it would leave the file without a hash block.
        if (count < 0) {
            emsg(12, 2, "$$ Record Count Must Not be Negative $$");
            continue;
        }
        l = vorn::create_layout(static_cast<int>(keylen), static_cast<int>(recsize), count);
        put_value(9, "%12ld", l.kpb);
        put_fmtval(8, l.hblocks);
        put_fmtval(7, l.records);
        put_fmtval(10, l.total);
        if (l.fits()) break;
        emsg(12, 2, "$$ Records Exceed Maximum Allowable File Size $$");
    }

    windows::w_putp(12, 2, "Ready to Create & Initialize(Y/N)?");
    if (getyn() != 'y') return outcome::next_file;
    return create_file(doschk, filename, l);
}

} // namespace

void finit() {
    in_function_window(window_shape::definition, "FILE CREATE / INIT",
                       [] { return one_file() == outcome::next_file; });
}

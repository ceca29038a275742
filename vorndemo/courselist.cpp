#include "console/console.h"
#include "ssort/sort.h"
#include "vorn/vorn.h"
#include "vorndemo/demo.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace vorndemo {

namespace {

constexpr int course_slot = 1;
constexpr int key_esc = 0x1B;
constexpr int sortsize = 10;

char rptline[133];

// Reads y, n or Esc (each key in lower case) and echoes y or n as a capital.
int answer() {
    for (;;) {
        int c = get_key();
        if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
        if (c == key_esc) return c;
        if (c == 'y' || c == 'n') {
            console::putch(c - 'a' + 'A');
            return c;
        }
    }
}

// Formats one report line into rptline. A line too long for it is cut to 132 characters, the
// last of them the line end, so that every course still starts a line of its own.
void format_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
void format_line(const char *format, ...) {
    std::va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(rptline, sizeof rptline, format, ap);
    va_end(ap);
    if (n >= static_cast<int>(sizeof rptline)) rptline[sizeof rptline - 2] = '\n';
}

// Passes every live course to the sort; returns the count, or -1 when the sort refused a tag.
long collect_tags(char *image) {
    long sortcount = 0;
    vorn::rec = -1;
    while (vorn::read_seq(course_slot, image) == 0) {
        unpack(image, course);
        if (ssort::sort(course.cnum, vorn::rec) != 0) return -1;
        ++sortcount;
    }
    return sortcount;
}

void print_list(bool invflag, bool noteflag, char *image) {
    console::clrscr();
    console::printf("COURSE LIST\n\n");
    if (invflag)
        console::printf(
            "COURSE #   COURSE NAME                    UNITS COST   WSONLY  QRTAMT  WSOAMT\n");
    else
        console::printf(
            "COURSE #   COURSE NAME                     INSTRUCTOR            UNITS  COST\n");
    console::printf(
        "-----------------------------------------------------------------------------\n");
    for (;;) {
        std::int32_t pos = ssort::fetch();
        if (pos == -1 || pos == -2) break;
        vorn::rec = pos;
        // A record that cannot be read is left out rather than shown with another's data.
        if (vorn::read_rec(course_slot, image) != 0) continue;
        unpack(image, course);
        double total = static_cast<double>(course.units) * course.pucost;
        if (invflag)
            format_line("%-9s  %-31s%3d  %6.2f  %6.2f  %6.2f  %6.2f\n", course.cnum, course.cname,
                        course.units, total, static_cast<double>(course.wsonly),
                        static_cast<double>(course.qrtamt), static_cast<double>(course.qrtwso));
        else
            format_line("%-9s  %-31s %-21s %3d   %6.2f\n", course.cnum, course.cname, course.inst,
                        course.units, total);
        console::printf("%s", rptline);
        if (noteflag) {
            if (course.note[0] != 0) {
                format_line("          NOTES: %s\n", course.note);
                console::printf("%s", rptline);
            }
            console::printf("\n");
        }
    }
    console::printf("************* REPORT END ************");
    get_key();
}

void run_list() {
    console::clrscr();
    w_putp(5, 2, "DO YOU WANT INVOICING INFORMATION (Y/N)? ");
    int ans = answer();
    if (ans == key_esc) return;
    bool invflag = ans == 'y';
    bool noteflag = false;
    if (!invflag) {
        w_putp(7, 2, "DO YOU WANT COURSE NOTES PRINTED (Y/N)? ");
        ans = answer();
        if (ans == key_esc) return;
        noteflag = ans == 'y';
    }
    if (ssort::initsort(sortsize) != 0) {
        error("NO SORT SPACE");
        return;
    }
    w_putp(9, 25, "SORT IN PROGRESS\n");
    char image[course_recsize];
    long sortcount = collect_tags(image);
    if (sortcount < 0) {
        error("SORT ERROR");
        return;
    }
    if (sortcount == 0) {
        error("NO RECORDS TO SORT");
        return;
    }
    if (ssort::merge() != 0) {
        error("MERGE ERROR");
        return;
    }
    print_list(invflag, noteflag, image);
}

} // namespace

void courselist() {
    run_list();
    ssort::endsort();
}

} // namespace vorndemo

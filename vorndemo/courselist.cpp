#include "console/case_fold.h"
#include "console/console.h"
#include "console/keys.h"
#include "ssort/sort.h"
#include "vorn/vorn.h"
#include "vorndemo/course_file.h"
#include "vorndemo/demo.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace vorndemo {

namespace {

constexpr int sortsize = 10;

char rptline[133];

// Reads y, n or Esc (each key in lower case) and echoes y or n as a capital.
int answer() {
    for (;;) {
        const int c = console::lower_key(console::get_key());
        if (c == console::key::esc) return c;
        if (c == 'y' || c == 'n') {
            console::putch(console::upper_key(c));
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

enum class scan { done, sort_failed, read_failed };

// Passes every live course to the sort and counts them in sortcount.
scan collect_tags(char *image, long &sortcount) {
    sortcount = 0;
    vorn::rec = -1;
    for (;;) {
        int rc = vorn::read_seq(course_slot, image);
        if (rc == -4) return scan::done;
        // A failed read is no end of the file: the list would be short without a word.
        if (rc != 0) return scan::read_failed;
        unpack(image, course);
        if (ssort::sort(course.cnum, vorn::rec) != ssort::sort_ok) return scan::sort_failed;
        ++sortcount;
    }
}

// Writes the list. A course that cannot be fetched or read ends it with an error and without
// the end line, which would pass a short list off as complete.
void print_list(bool invflag, bool noteflag, char *image) {
    console::clrscr();
    console::print("COURSE LIST\n\n");
    if (invflag)
        console::print(
            "COURSE #   COURSE NAME                    UNITS COST   WSONLY  QRTAMT  WSOAMT\n");
    else
        console::print(
            "COURSE #   COURSE NAME                     INSTRUCTOR            UNITS  COST\n");
    console::print(
        "-----------------------------------------------------------------------------\n");
    for (;;) {
        std::int32_t pos = ssort::fetch();
        if (pos == ssort::fetch_end) break;
        if (pos < 0) {
            error("SORT ERROR");
            return;
        }
        vorn::rec = pos;
        if (vorn::read_rec(course_slot, image) != 0) {
            // The record numbers are those of the file scanned; a new one is open for later.
            reopened_after_replace();
            error("ERROR READING COURSE FILE");
            return;
        }
        unpack(image, course);
        double total = static_cast<double>(course.units) * course.pucost;
        if (invflag)
            format_line("%-9s  %-31s%3d  %6.2f  %6.2f  %6.2f  %6.2f\n", course.cnum, course.cname,
                        course.units, total, static_cast<double>(course.wsonly),
                        static_cast<double>(course.qrtamt), static_cast<double>(course.qrtwso));
        else
            format_line("%-9s  %-31s %-21s %3d   %6.2f\n", course.cnum, course.cname, course.inst,
                        course.units, total);
        console::print("%s", rptline);
        if (noteflag) {
            if (course.note[0] != 0) {
                format_line("          NOTES: %s\n", course.note);
                console::print("%s", rptline);
            }
            console::print("\n");
        }
    }
    console::print("************* REPORT END ************");
    console::get_key();
}

// A sort run of course numbers; false, after the message, when it cannot start.
bool start_sort() {
    if (ssort::initsort(sortsize) == ssort::sort_ok) return true;
    error("NO SORT SPACE");
    return false;
}

void run_list() {
    console::clrscr();
    w_putp(5, 2, "DO YOU WANT INVOICING INFORMATION (Y/N)? ");
    int ans = answer();
    if (ans == console::key::esc) return;
    bool invflag = ans == 'y';
    bool noteflag = false;
    if (!invflag) {
        w_putp(7, 2, "DO YOU WANT COURSE NOTES PRINTED (Y/N)? ");
        ans = answer();
        if (ans == console::key::esc) return;
        noteflag = ans == 'y';
    }
    if (!start_sort()) return;
    w_putp(9, 25, "SORT IN PROGRESS\n");
    char image[course_recsize];
    long sortcount = 0;
    scan s = collect_tags(image, sortcount);
    if (s == scan::read_failed && reopened_after_replace()) {
        // The tags so far are the old file's: the run starts again on the new one.
        ssort::endsort();
        if (!start_sort()) return;
        s = collect_tags(image, sortcount);
    }
    switch (s) {
    case scan::sort_failed:
        error("SORT ERROR");
        return;
    case scan::read_failed:
        error("ERROR READING COURSE FILE");
        return;
    case scan::done:
        break;
    }
    if (sortcount == 0) {
        error("NO RECORDS TO SORT");
        return;
    }
    if (ssort::merge() != ssort::sort_ok) {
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

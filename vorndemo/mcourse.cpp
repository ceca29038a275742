#include "console/case_fold.h"
#include "console/console.h"
#include "console/keys.h"
#include "vorn/vorn.h"
#include "vorndemo/convert.h"
#include "vorndemo/course_file.h"
#include "vorndemo/demo.h"
#include "vorndemo/password.h"

#include <cstdio>
#include <cstring>

namespace vorndemo {

courserec course;

namespace {

// The file image of `course`: the only buffer the engine ever reads into or writes from, and
// exactly as long as the records of a course file that start-up accepted.
char image[course_recsize];

void clear_course() {
    std::memset(&course, 0, sizeof course);
}

bool same_text_any_case(const char *a, const char *b) {
    for (; *a && *b; ++a, ++b) {
        if (console::upper_key(*a) != console::upper_key(*b)) return false;
    }
    return *a == *b;
}

void show_labels() {
    w_putp(2, 1, " Course Number:\n\n");
    console::print("   Course Name:\n");
    console::print("    Instructor:\n");
    console::print("         Units:\n");
    console::print(" Per Unit Cost:\n");
    console::print("         Notes:\n");
    console::print("    Commission:\n\n");
    console::print("   Total Course Cost:            $$ to QRT:\n");
    console::print(" Worksheet Only Cost:            $$ to QRT:\n");
}

double total_cost() {
    return static_cast<double>(course.units) * course.pucost;
}

void show_amount(int row, int col, double value) {
    w_pc(row, col);
    console::print("%5.2f", value);
}

void show_course() {
    w_putp(4, 17, course.cname);
    w_putp(5, 17, course.inst);
    w_pc(6, 17);
    console::print("%5d", course.units);
    w_pc(7, 17);
    console::print("%4.2f", static_cast<double>(course.pucost));
    w_putp(8, 17, course.note);
    w_pc(9, 17);
    console::print("%c", course.comm);
    show_amount(11, 23, total_cost());
    show_amount(11, 45, course.qrtamt);
    show_amount(12, 23, course.wsonly);
    show_amount(12, 45, course.qrtwso);
}

// True when the slot of the course looked up (vorn::rec) still holds its number. Between the
// lookup and a store another program may have deleted the course and stored another one there.
bool slot_holds_course() {
    char stored[course_recsize];
    return vorn::read_rec(course_slot, stored) == 0 && std::strcmp(vorn::key, course.cnum) == 0;
}

// Makes `store` (an engine call) on the course on the screen, in one turn with the check that
// its slot still holds it; false when it holds it no more, when the file was replaced since the
// lookup (the course shown is the old file's), or when the store fails.
template <class Store> bool store_shown_course(Store store) {
    course_turn turn;
    if (!turn.take()) {
        reopened_after_replace();
        return false;
    }
    return slot_holds_course() && store() == 0;
}

// Stores the new course; false when another program stored its number since the lookup, or a
// write fails.
bool create_course() {
    course_turn turn;
    if (!turn.take() && !(reopened_after_replace() && turn.take())) return false;
    char stored[course_recsize];
    vorn::rec = -1;
    if (vorn::read_key(course_slot, course.cnum, stored) != vorn::result::not_found) return false;
    return vorn::write_key(course_slot, course.cnum, image) == 0;
}

// Reads y, n or Esc, each key taken in lower case.
int yes_no_esc() {
    for (;;) {
        const int c = console::lower_key(console::get_key());
        if (c == 'y' || c == 'n' || c == console::key::esc) return c;
    }
}

// The course form, one pass per course: its work buffer for numbers, the commission answer and
// the password, and whether the course on screen is in the file (eflag 1) or being created (0).
class course_form {
  public:
    // One pass of the form: false when Esc on the course number asks for the menu.
    bool pass();

  private:
    char resp[250] = "";
    int eflag = 0;

    bool enter_amount(const char *format, double value, int count, float &field);
    void delete_request();
};

// Enters an amount into `resp`, starting from its current value; false on Esc.
bool course_form::enter_amount(const char *format, double value, int count, float &field) {
    std::snprintf(resp, sizeof resp, format, value);
    if (w_enter(resp, count) == console::key::esc) return false;
    field = static_cast<float>(text_to_real(resp));
    return true;
}

void course_form::delete_request() {
    console::putch(0x07);
    w_putp(15, 4, "ENTER PASSWORD TO DELETE:");
    resp[0] = 0;
    w_enter(resp, 10, echo::masked);
    w_putp(15, 1, "                                      ");
    bool granted = password_matches(resp);
    wipe(resp, sizeof resp);
    if (!granted)
        error("INVALID PASSWORD");
    else if (!store_shown_course([] { return vorn::rdelete(course_slot, vorn::rec); }))
        error("ERROR DELETING RECORD");
    else
        error("RECORD DELETED");
}

bool course_form::pass() {
    console::clrscr();
    clear_course();
    show_labels();
    if (w_penter(2, 17, course.cnum, 9) == console::key::esc) return false;
    if (course.cnum[0] == 0) return true;
    int found = rf_course();
    if (found < 0) {
        // Taken for a missing course, the create question would store a second record under
        // a number the file already holds.
        error("ERROR READING RECORD");
        return true;
    }
    if (found) {
        eflag = 1;
        show_course();
    } else {
        console::putch(0x07);
        w_putp(15, 4, "COURSE Not Found, Create COURSE (Y/N)?");
        int ans = yes_no_esc();
        w_putp(15, 1, "                                           ");
        if (ans != 'y') return true;
        eflag = 0;
        // A new course holds only its number, whatever the lookup left in the record.
        char cnum[sizeof course.cnum];
        std::memcpy(cnum, course.cnum, sizeof cnum);
        clear_course();
        std::memcpy(course.cnum, cnum, sizeof cnum);
    }

    w_pc(4, 17);
    if (w_enter(course.cname, 30) == console::key::esc) return true;
    if (eflag == 1 && same_text_any_case(course.cname, "delete")) {
        delete_request();
        return true;
    }
    w_pc(5, 17);
    if (w_enter(course.inst, 20) == console::key::esc) return true;

    std::snprintf(resp, sizeof resp, "%5d", course.units);
    w_pc(6, 17);
    if (w_enter(resp, 33) == console::key::esc) return true;
    course.units = text_to_units(resp);

    w_pc(7, 17);
    if (!enter_amount("%4.2f", course.pucost, 4, course.pucost)) return true;

    w_pc(8, 17);
    if (w_enter(course.note, 35) == console::key::esc) return true;

    for (;;) {
        if (eflag == 0) course.comm = 'N';
        std::snprintf(resp, sizeof resp, "%c", course.comm);
        w_putp(9, 17, "     ");
        if (w_enter(resp, 1) == console::key::esc) return true;
        if (resp[0] == 'Y' || resp[0] == 'N') {
            course.comm = resp[0];
            break;
        }
        error(" Y or N only");
    }

    show_amount(11, 23, total_cost());
    w_pc(11, 45);
    if (!enter_amount("%5.2f", course.qrtamt, 6, course.qrtamt)) return true;
    w_pc(12, 23);
    if (eflag == 0) course.wsonly = static_cast<float>(total_cost() - 25.0);
    if (!enter_amount("%5.2f", course.wsonly, 6, course.wsonly)) return true;
    w_pc(12, 45);
    if (!enter_amount("%5.2f", course.qrtwso, 6, course.qrtwso)) return true;

    pack(course, image);
    if (eflag == 1) {
        if (!store_shown_course([] { return vorn::write_upd(course_slot, image); }))
            error("ERROR UPDATING RECORD");
    } else if (!create_course()) {
        error("ERROR WRITING RECORD");
    }
    return true;
}

} // namespace

int rf_course() {
    vorn::rec = -1;
    int rc = vorn::read_key(course_slot, course.cnum, image);
    if (rc == vorn::result::failed && reopened_after_replace()) {
        vorn::rec = -1;
        rc = vorn::read_key(course_slot, course.cnum, image);
    }
    if (rc == -2) return 0;
    if (rc != 0) return -1;
    unpack(image, course);
    return 1;
}

void mcourse() {
    course_form form;
    while (form.pass()) {
    }
}

} // namespace vorndemo

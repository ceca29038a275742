// Course maintenance, run on key scripts against course files in scratch directories.
#include "course_files.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

using demo_tests::Course;
using demo_tests::CourseDir;
using demo_tests::row;

// The amounts differ from what the program would compute. For 3 units at 12.5 it offers 12.50 as
// worksheet cost, so a stored 10.00 that comes back proves the value was read and not worked out
// anew.
const Course intro{"C101", "INTRO", "SMITH", 3, 12.5f, "N1", 'Y', 10.0f, 1.5f, 2.25f};

// The keys that take a new course from its name to the store, each field's default taken.
const std::string new_course_fields = "NEW NAME\rINST\r3\r12.5\rNOTE\r\r\r\r\r";

// The newline between rows keeps a search from matching text that runs from the end of one row
// into the next.
std::string screen_text(const testing_support::ProgramRun &r) {
    std::string all;
    for (const auto &l : r.lines())
        all += l + "\n";
    return all;
}

// Every field of the course stored under want.cnum.
void expect_stored(const CourseDir &d, const Course &want) {
    auto c = d.find(want.cnum);
    // Ends this helper before the empty optional is used; the calling test itself goes on.
    ASSERT_TRUE(c) << want.cnum;
    EXPECT_STREQ(c->cnum, want.cnum.c_str());
    EXPECT_STREQ(c->cname, want.cname.c_str());
    EXPECT_STREQ(c->inst, want.inst.c_str());
    EXPECT_EQ(c->units, want.units);
    // Exact comparison is right here, because the amounts are stored as the same 4-byte floats and
    // no arithmetic is done on them.
    EXPECT_EQ(c->pucost, want.pucost);
    EXPECT_STREQ(c->note, want.note.c_str());
    EXPECT_EQ(c->comm, want.comm);
    EXPECT_EQ(c->wsonly, want.wsonly);
    EXPECT_EQ(c->qrtamt, want.qrtamt);
    EXPECT_EQ(c->qrtwso, want.qrtwso);
}

// The keys end with two of the nine fields still open, so the offered values can be read from the
// form and the file must still be empty. Total cost is 3 * 12.5 = 37.50, and the worksheet cost
// offered is 25 less, 12.50.
TEST(CourseMaintenance, NewCourseIsOfferedItsComputedValues) {
    CourseDir d;
    auto r = d.run("1c101\ryintro\rsmith\r3\r12.5\rfirst note\r\r\r");
    EXPECT_EQ(row(r, 1), " Course Number: C101");
    EXPECT_EQ(row(r, 3), "   Course Name: INTRO");
    EXPECT_EQ(row(r, 4), "    Instructor: SMITH");
    EXPECT_EQ(row(r, 5), "         Units: 3");
    EXPECT_EQ(row(r, 6), " Per Unit Cost: 12.5");
    EXPECT_EQ(row(r, 7), "         Notes: FIRST NOTE");
    EXPECT_EQ(row(r, 8), "    Commission:      N");
    EXPECT_EQ(row(r, 10), "   Total Course Cost: 37.50      $$ to QRT:  0.00");
    EXPECT_EQ(row(r, 11), " Worksheet Only Cost: 12.50      $$ to QRT:");
    EXPECT_EQ(row(r, 14), "");
    EXPECT_EQ(d.live_count(), 0);
}

// Two more Enters than in the test above complete the nine fields and store the course. The blank
// form that follows shows that the program is ready for the next number.
TEST(CourseMaintenance, NewCourseIsStoredUnderItsNumberInCapitals) {
    CourseDir d;
    auto r = d.run("1c101\ryintro\rsmith\r3\r12.5\rfirst note\r\r\r\r\r");
    EXPECT_EQ(row(r, 1), " Course Number:");
    EXPECT_EQ(row(r, 3), "   Course Name:");
    expect_stored(d, {"C101", "INTRO", "SMITH", 3, 12.5f, "FIRST NOTE", 'N', 12.5f, 0.0f, 0.0f});
    // Keys are compared with regard to case, so the number as typed must not be found.
    EXPECT_FALSE(d.find("c101"));
}

TEST(CourseMaintenance, NotFoundAndNotToBeCreatedStartsAfresh) {
    // Esc counts as a no, and a key that is no answer, such as ?, leaves the question open for the
    // N behind it.
    for (std::string answer : {"n", "\x1b", "?N"}) {
        CourseDir d;
        auto r = d.run("1X9\r" + answer);
        EXPECT_EQ(row(r, 1), " Course Number:") << answer;
        EXPECT_EQ(row(r, 14), "") << answer;
        EXPECT_EQ(d.live_count(), 0);
    }
    CourseDir d;
    auto asked = d.run("1X9\r");
    EXPECT_EQ(row(asked, 14), "   COURSE Not Found, Create COURSE (Y/N)?");
}

TEST(CourseMaintenance, EnterOnAnEmptyNumberRedrawsTheFormAndEscLeaves) {
    CourseDir d;
    auto empty = d.run("1\r");
    // Both runs must end on the same full screen: Enter on an empty number leaves nothing behind
    // and asks no question.
    EXPECT_EQ(empty.lines(), d.run("1").lines());
    EXPECT_EQ(row(empty, 14), "");
    auto menu = d.run("1\x1b");
    EXPECT_EQ(row(menu, 0), std::string(27, ' ') + "VORN - Vornstore");
}

TEST(CourseMaintenance, ExistingCourseIsShownAndChangedInPlace) {
    CourseDir d;
    auto recs = d.store({intro});
    auto shown = d.run("1c101\r");
    EXPECT_EQ(row(shown, 3), "   Course Name: INTRO");
    EXPECT_EQ(row(shown, 4), "    Instructor: SMITH");
    EXPECT_EQ(row(shown, 5), "         Units:     3");
    EXPECT_EQ(row(shown, 6), " Per Unit Cost: 12.50");
    EXPECT_EQ(row(shown, 7), "         Notes: N1");
    EXPECT_EQ(row(shown, 8), "    Commission: Y");
    EXPECT_EQ(row(shown, 10), "   Total Course Cost: 37.50      $$ to QRT:  1.50");
    EXPECT_EQ(row(shown, 11), " Worksheet Only Cost: 10.00      $$ to QRT:  2.25");
    EXPECT_EQ(row(shown, 14), "");

    std::string before = d.content();
    // The backspace turns INTRO into INTR and the S makes it INTRS. 70000 keeps its low 16 bits,
    // 4464. Fields passed with Enter keep their stored values, so the worksheet cost stays 10.00
    // although the units changed.
    auto changed = d.run("1c101\r\bS\r\r70000\r\r\rn\r\r\r9\r");
    EXPECT_EQ(row(changed, 3), "   Course Name:");
    expect_stored(d, {"C101", "INTRS", "SMITH", 4464, 12.5f, "N1", 'N', 10.0f, 1.5f, 9.0f});
    EXPECT_EQ(d.live_count(), 1);
    // Only the bytes of the course's own record changed; the index is untouched.
    std::string after = d.content();
    // Records follow the 128-byte header and 4 hash blocks of 1024 bytes, 118 bytes each: record 0
    // starts at 4224, record 1 at 4342. The bytes before and behind this record must be the same
    // as they were.
    std::size_t start = 128 + 4 * 1024 + recs[0] * 118;
    EXPECT_EQ(after.substr(0, start), before.substr(0, start));
    EXPECT_EQ(after.substr(start + 118), before.substr(start + 118));
}

// Tries Esc in each of the nine fields, for an existing course and for a new one. bytes() includes
// the change counter, so even a write that put the same data back would be noticed.
TEST(CourseMaintenance, EscInAnyFieldLeavesTheFileAsItWas) {
    const char *fields[] = {"Z\r", "Z\r", "9\r", "9\r", "Z\r", "Y\r", "9\r", "9\r", "9\r"};
    for (int k = 0; k < 9; ++k) {
        for (std::string start : {"1C101\r", "1N1\ry"}) {
            CourseDir d;
            d.store({intro});
            std::string before = d.bytes();
            std::string keys = start;
            // Fills the k fields before the one under test with valid entries, so that Esc is
            // pressed in field k, counted from 0.
            for (int i = 0; i < k; ++i)
                keys += fields[i];
            // The first Esc leaves the field, the second the form, and q ends the program; status
            // 0 confirms that the keys led all the way out.
            auto r = d.run(keys + "\x1b\x1bq");
            EXPECT_EQ(r.status, 0) << start << " field " << k;
            EXPECT_EQ(d.bytes(), before) << start << " field " << k;
        }
    }
}

TEST(CourseMaintenance, DeleteRequestNeedsThePassword) {
    struct {
        const char *setting; // nullptr: no password set
        std::string typed;
        std::string message;
        bool deleted;
    } cases[] = {
        {"Secret1", "secret1", " RECORD DELETED", true},
        {"Secret1", "SECRET1", " RECORD DELETED", true},
        {"Secret1", "secret", " INVALID PASSWORD", false},
        {"Secret1", "", " INVALID PASSWORD", false},
        {"Secret123", "secret123", " INVALID PASSWORD", false}, // too long: no password
        {nullptr, "", " INVALID PASSWORD", false},
        {nullptr, "secret1", " INVALID PASSWORD", false},
    };
    // The program could inherit a setting from the environment the tests run in, which would spoil
    // the cases that need none.
    unsetenv("VORNDEMO_PASSWORD");
    for (const auto &c : cases) {
        CourseDir d;
        d.store({intro});
        std::vector<std::string> env;
        if (c.setting) env.push_back(std::string("VORNDEMO_PASSWORD=") + c.setting);

        // Stops before Enter, with the password still on the screen, so the masking can be
        // checked. Nothing has been deleted at this point, and the same file serves the full run
        // below.
        auto typing = d.run("1C101\rdelete\r" + c.typed, env);
        EXPECT_EQ(row(typing, 3), "   Course Name: DELETE");
        EXPECT_EQ(row(typing, 14),
                  "   ENTER PASSWORD TO DELETE:" + std::string(c.typed.size(), '*'));
        if (c.setting) {
            EXPECT_EQ(screen_text(typing).find("SECRET"), std::string::npos);
        }

        auto r = d.run("1C101\rdelete\r" + c.typed + "\r", env);
        EXPECT_EQ(row(r, 23), c.message) << c.typed;
        EXPECT_EQ(row(r, 14), "");
        // Looks the course up by its number, so the outcome is judged by the file and not by the
        // message alone.
        EXPECT_EQ(d.find("C101").has_value(), !c.deleted) << c.typed;
        if (!c.deleted) {
            EXPECT_STREQ(d.find("C101")->cname, "INTRO");
        }
    }
}

TEST(CourseMaintenance, DeleteIsAnOrdinaryNameForANewCourse) {
    CourseDir d;
    // The name asks for deletion just when the course already exists. Here nine Enters take a new
    // course through all its fields, and it is stored without a password question.
    d.run("1N1\rydelete\r\r\r\r\r\r\r\r\r", {"VORNDEMO_PASSWORD=x"});
    auto c = d.find("N1");
    ASSERT_TRUE(c);
    EXPECT_STREQ(c->cname, "DELETE");
    // Units and cost were left at zero, so the computed default is 0 * 0 - 25.
    EXPECT_EQ(c->wsonly, -25.0f);
}

TEST(CourseMaintenance, CommissionTakesOnlyYOrN) {
    CourseDir d;
    // Five Enters pass the fields from name to notes, and the x then lands in the commission
    // field. With no key left, the message and the refused X both stay on the screen.
    auto refused = d.run("1N2\ry\r\r\r\r\rx\r");
    EXPECT_EQ(row(refused, 23), "  Y or N only");
    EXPECT_EQ(row(refused, 8), "    Commission:      X");

    auto again = d.run("1N2\ry\r\r\r\r\rx\rk");
    EXPECT_EQ(row(again, 23), "");
    EXPECT_EQ(row(again, 8), "    Commission:      N");

    // The backspace removes the offered N, so an empty answer is refused just like a wrong letter.
    auto emptied = d.run("1N2\ry\r\r\r\r\r\b\r");
    EXPECT_EQ(row(emptied, 23), "  Y or N only");

    // After the k, four Enters take the restored N and the three amounts, which shows that entry
    // goes on normally after a refusal.
    d.run("1N2\ry\r\r\r\r\rx\rk\r\r\r\r");
    auto c = d.find("N2");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->comm, 'N');
}

TEST(CourseMaintenance, StoreFailuresAreShownAndChangeNothing) {
    struct {
        const char *name;
        std::string keys;
        std::string message;
    } cases[] = {
        {"new", "1N1\ry" + new_course_fields, " ERROR WRITING RECORD"},
        {"update", "1C101\r\r\r\r\r\r\r\r\r\r", " ERROR UPDATING RECORD"},
        {"delete", "1C101\rdelete\rpw\r", " ERROR DELETING RECORD"},
    };
    for (const auto &c : cases) {
        CourseDir d;
        d.store({intro});
        std::string before = d.content();
        // The password is set in all three runs but matters just to the deletion, which would
        // otherwise stop at the password and never reach the failing write.
        auto r = d.run(c.keys, {"DOSIO_FAULTS=write:1", "VORNDEMO_PASSWORD=pw"});
        EXPECT_EQ(row(r, 23), c.message) << c.name;
        EXPECT_EQ(d.content(), before) << c.name;
    }
}

TEST(CourseMaintenance, FullFileRefusesANewCourse) {
    // One hash block holds 102 keys, so the 102 different numbers F0 to F101 fill the file and N1
    // finds no place.
    CourseDir d(1);
    std::vector<Course> many;
    for (int i = 0; i < 102; ++i)
        many.push_back({"F" + std::to_string(i)});
    d.store(many);
    std::string before = d.bytes();
    auto r = d.run("1N1\ry" + new_course_fields);
    EXPECT_EQ(row(r, 23), " ERROR WRITING RECORD");
    // Compares the change counter too, so a refused course must leave every byte of the file as it
    // was.
    EXPECT_EQ(d.bytes(), before);
}

} // namespace

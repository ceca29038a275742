#include "vorndemo/course_file.h"

#include "vorn/vorn.h"
#include "vorndemo/courserec.h"

#include <cstdio>

namespace vorndemo {

namespace {

constexpr int min_keysize = 10;

} // namespace

bool open_course(std::string &why) {
    why.clear();
    if (vorn::vr_open(course_slot, "COURSE") != 0) return false;
    // Every record passes through a buffer of exactly one course record, so a file of another
    // geometry must not be worked on at all.
    const auto &slot = vorn::ftbl[course_slot];
    if (slot.recsize == course_recsize && slot.keysize >= min_keysize) return true;
    char text[100];
    std::snprintf(text, sizeof text,
                  "$$$ RECORD SIZE %d AND KEY SIZE %d: %d AND AT LEAST %d NEEDED $$$\n",
                  slot.recsize, slot.keysize, course_recsize, min_keysize);
    why = text;
    vorn::vr_close(course_slot);
    return false;
}

bool reopened_after_replace() {
    if (vorn::vrerror != vorn::code::file_replaced) return false;
    vorn::vr_close(course_slot);
    std::string why;
    return open_course(why);
}

course_turn::~course_turn() {
    if (held_) vorn::end_turn(course_slot);
}

bool course_turn::take() {
    held_ = vorn::hold_turn(course_slot) == 0;
    return held_;
}

} // namespace vorndemo

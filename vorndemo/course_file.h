// The course file COURSE, kept open in one slot of the engine for the whole run, and the turns
// in which the program writes it while other programs may work on it too.
#pragma once

#include <cstdint>
#include <string>

namespace vorndemo {

constexpr std::int16_t course_slot = 1;

// Opens COURSE in the course slot. False when it does not open (why stays empty) or when it
// cannot hold course records (why says so, and the slot is closed again).
bool open_course(std::string &why);

// After a failed engine call: true when it met a file that another program replaced (a resize)
// and the new file is now open in the course slot, so that the call can be made again. When the
// new file cannot be used the slot stays closed and every later call fails.
bool reopened_after_replace();

// The writers' turn at the course file for one store, so that what the store checks (the course
// on the screen still in its slot, a new number still free) stays true until it is written.
class course_turn {
  public:
    course_turn() = default;
    ~course_turn();
    course_turn(const course_turn &) = delete;
    course_turn &operator=(const course_turn &) = delete;
    // False when the turn cannot be had; vorn::vrerror then says why (14: the file was replaced).
    bool take();

  private:
    bool held_ = false;
};

} // namespace vorndemo

// The course record: the 118-byte data record of the course file.
#pragma once

#include <cstdint>

namespace vorndemo {

constexpr int course_recsize = 118;

struct courserec {
    char cnum[10];  // course number, the record's key
    char cname[31]; // course name
    char inst[21];  // instructor
    std::int16_t units;
    float pucost; // cost per unit
    char note[36];
    std::int16_t comm; // commission flag, the character code of Y or N
    float wsonly;      // worksheet-only cost
    float qrtamt;      // amount to QRT beside the total course cost
    float qrtwso;      // amount to QRT beside the worksheet-only cost
};

// Little-endian file image, byte by byte. Text fields are copied whole so that the bytes after a
// terminator survive a rewrite; unpack ends every text field at its last byte at the latest, so a
// damaged record can never be read past its field.
void pack(const courserec &c, char image[course_recsize]);
void unpack(const char image[course_recsize], courserec &c);

} // namespace vorndemo

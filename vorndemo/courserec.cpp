/*
 * Turns the course record into its 118-byte file image and back, field by field at fixed offsets.
 * pack and unpack mirror each other, so a field that is added, moved or widened must change in
 * both and in the offsets together.
 */
#include "vorndemo/courserec.h"

#include "vorn/format.h"

#include <bit>
#include <cstring>

namespace vorndemo {

namespace {

// Each offset is the one before plus that field's width, so no padding of the struct reaches the
// image: 10 + 31 = 41, and the last, 114 + 4, ends at 118, which is course_recsize.
constexpr int off_cnum = 0;
constexpr int off_cname = 10;
constexpr int off_inst = 41;
constexpr int off_units = 62;
constexpr int off_pucost = 64;
constexpr int off_note = 68;
constexpr int off_comm = 104;
constexpr int off_wsonly = 106;
constexpr int off_qrtamt = 110;
constexpr int off_qrtwso = 114;

void putf(char *p, float f) {
    vorn::put_u32(p, std::bit_cast<std::uint32_t>(f));
}
float getf(const char *p) {
    return std::bit_cast<float>(vorn::get_u32(p));
}

template <std::size_t N> void get_text(const char *p, char (&field)[N]) {
    std::memcpy(field, p, N);
    // Ends text that fills its whole field; the image itself keeps its last byte.
    field[N - 1] = 0;
}

} // namespace

void pack(const courserec &c, char image[course_recsize]) {
    std::memcpy(image + off_cnum, c.cnum, sizeof c.cnum);
    std::memcpy(image + off_cname, c.cname, sizeof c.cname);
    std::memcpy(image + off_inst, c.inst, sizeof c.inst);
    vorn::put16(image + off_units, c.units);
    putf(image + off_pucost, c.pucost);
    std::memcpy(image + off_note, c.note, sizeof c.note);
    vorn::put16(image + off_comm, c.comm);
    putf(image + off_wsonly, c.wsonly);
    putf(image + off_qrtamt, c.qrtamt);
    putf(image + off_qrtwso, c.qrtwso);
}

void unpack(const char image[course_recsize], courserec &c) {
    get_text(image + off_cnum, c.cnum);
    get_text(image + off_cname, c.cname);
    get_text(image + off_inst, c.inst);
    c.units = vorn::get16(image + off_units);
    c.pucost = getf(image + off_pucost);
    get_text(image + off_note, c.note);
    c.comm = vorn::get16(image + off_comm);
    c.wsonly = getf(image + off_wsonly);
    c.qrtamt = getf(image + off_qrtamt);
    c.qrtwso = getf(image + off_qrtwso);
}

} // namespace vorndemo

/*
 * Checks fmtval, which writes a number's whole part with thousands commas, right-aligned in a
 * field of p characters, or fills the field with asterisks when it does not fit.
 */
#include "vornadm/vornadm.h"

#include <gtest/gtest.h>

#include <cstring>

#include <ostream>
#include <string>

namespace {

struct fmtval_case {
    double x;
    int p;
    std::string s;
};

void PrintTo(const fmtval_case &c, std::ostream *os) {
    *os << c.x << " in " << c.p;
}

class FmtvalTest : public testing::TestWithParam<fmtval_case> {};

TEST_P(FmtvalTest, FormatsWholePartRightAligned) {
    const fmtval_case &c = GetParam();
    char s[40];
    // The X filling would show up after the text if fmtval left out the terminator.
    std::memset(s, 'X', sizeof s);
    fmtval(c.x, s, c.p);
    EXPECT_EQ(std::string(s), c.s);
}

// Commas and sign count towards the width: 999,999,999 takes 11 of 12 places, while 1,000,000,000
// needs 13 and turns into asterisks. In a width of 5, 1,234 just fits and 12,345 does not.
INSTANTIATE_TEST_SUITE_P(
    Values, FmtvalTest,
    testing::Values(fmtval_case{0, 12, "           0"}, fmtval_case{128, 12, "         128"},
                    fmtval_case{1000, 12, "       1,000"}, fmtval_case{123456, 12, "     123,456"},
                    fmtval_case{32000000, 12, "  32,000,000"},
                    fmtval_case{999999999, 12, " 999,999,999"},
                    fmtval_case{1000000000, 12, "************"},
                    fmtval_case{-1234, 12, "      -1,234"},
                    fmtval_case{-123456789, 12, "-123,456,789"},
                    // Only the rounding to two places reaches the whole part.
                    fmtval_case{1234.567, 12, "       1,234"},
                    fmtval_case{1234.999, 12, "       1,235"}, fmtval_case{0.4, 12, "           0"},
                    fmtval_case{12345, 5, "*****"}, fmtval_case{1234, 5, "1,234"}),
    [](const testing::TestParamInfo<fmtval_case> &i) { return "case" + std::to_string(i.index); });

} // namespace

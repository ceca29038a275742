// The shell and the shared prompts run in-process on the console's memory screen, where the
// bells can be counted.
#include "console/console.h"
#include "console/testing.h"
#include "support/screen_text.h"
#include "vorn/vorn.h"
#include "vornadm/vornadm.h"
#include "windows/windows.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class Prompts : public testing::Test {
  protected:
    void SetUp() override {
        console::use_memory();
        // dosfn is global, so a name left by one test would still be there in the next.
        dosfn[0] = '\0';
    }
    // run_utility leaves these tests by an exception, so windows and files may still be open here.
    void TearDown() override {
        windows::w_quit();
        vorn::vr_close_all();
    }
    static testing_support::ScreenText shown() {
        return testing_support::ScreenText(console::screen().to_string());
    }
    // With the border at screen row 2 and column 1, usable row 3, column 5 lies at screen row 5,
    // column 6.
    static void open_window() {
        windows::w_init(3, 0);
        windows::w_add(2, 24, 1, 80, 1, 3, 0, "TEST");
    }
};

TEST_F(Prompts, MenuIgnoresOtherKeysSilently) {
    // The length is explicit because the script holds zero bytes: four plain keys, then F1 and F10
    // as a zero and a scan code each.
    console::feed_keys(std::string("a0Z9\0;\0D", 8));
    EXPECT_THROW(run_utility(), console::keys_exhausted);
    EXPECT_EQ(console::bell_count(), 0);
    EXPECT_EQ(shown().cells(10, 27, 53), "1. File Create / Initialize");
    EXPECT_EQ(shown().text_at(3, 1, 10), "");
}

TEST_F(Prompts, MissingFileRingsOnce) {
    console::feed_keys("4nosuchfile\r");
    EXPECT_THROW(run_utility(), console::keys_exhausted);
    EXPECT_EQ(console::bell_count(), 1);
    EXPECT_EQ(shown().cells(4, 18, 48), "$$ Vornlink File Open Failed $$");
}

TEST_F(Prompts, EmsgWaitsThenBlanksFromItsColumn) {
    open_window();
    windows::w_putp(3, 1, "LEFT");
    console::feed_keys("");
    // With no key to read, emsg throws while waiting, which leaves its message on the screen to be
    // checked.
    EXPECT_THROW(emsg(3, 5, "$$ MESSAGE $$"), console::keys_exhausted);
    EXPECT_EQ(console::bell_count(), 1);
    EXPECT_EQ(shown().cells(5, 2, 18), "LEFT$$ MESSAGE $$");

    console::feed_keys("x");
    emsg(3, 5, "$$ MESSAGE $$");
    // Of the 78 usable cells, the 4 left of the message stay and the other 74 are blanked.
    EXPECT_EQ(shown().cells(5, 2, 79), "LEFT" + std::string(74, ' '));
    EXPECT_EQ(windows::w_row, 5);
    EXPECT_EQ(windows::w_col, 6);
}

struct key_case {
    std::string keys;
    int (*reader)();
    int result;
};

TEST_F(Prompts, KeyReadersWaitForTheirKeysSilently) {
    const key_case cases[] = {
        {"abY", getyn, 'y'},
        {std::string("q\0;N", 4), getyn, 'n'},
        {"\x1b", getyn, 0x1b},
        {std::string("\0\x15y", 3), getyn, 'y'}, // Alt+Y is not y
        {"ay\r", cresp, 0x0d},
        {"n\x1b", cresp, 0x1b},
        {std::string("\0\x1c\r", 3), cresp, 0x0d},
    };
    open_window();
    for (const key_case &c : cases) {
        console::feed_keys(c.keys);
        EXPECT_EQ(c.reader(), c.result) << c.keys;
        // The throw proves that the reader took the whole script, ignored keys included.
        EXPECT_THROW(console::getch(), console::keys_exhausted) << c.keys;
    }
    EXPECT_EQ(console::bell_count(), 0);
}

} // namespace

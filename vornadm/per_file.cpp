// The window and the file-by-file loop that the maintenance functions share.
#include "console/keys.h"
#include "vorn/vorn.h"
#include "vornadm/vornadm.h"
#include "windows/windows.h"

int open_function_window(window_shape shape, const char *title) {
    if (shape == window_shape::definition) return windows::w_add(2, 24, 1, 80, 1, 3, 0, title);
    return windows::w_add(2, 25, 1, 80, 2, 3, 0, title);
}

void in_function_window(window_shape shape, const char *title, const std::function<bool()> &pass) {
    const int win = open_function_window(shape, title);
    while (pass()) {
    }
    windows::w_del(static_cast<std::int16_t>(win));
}

namespace {

// The file prompt of a function in its window, as the shape lays it out. False on Esc.
bool ask_file(window_shape shape) {
    windows::w_clr();
    if (shape == window_shape::definition) {
        dispfd();
        return dfopen(2, 17, 1) != 0;
    }
    windows::w_putp(1, 1, "DOS Filename:");
    return dfopen(1, 15, 1) != 0;
}

// True when the user asks for another file.
bool another_file(next_file next) {
    switch (next) {
    case next_file::press_line:
        windows::w_putp(22, 2, "### Press <ENTER> for Next File or <ESC> to Quit ###");
        break;
    case next_file::end_of_file_line:
        windows::w_puts("\n### END OF FILE ### - Press <ENTER> for Next File or <ESC> to Quit");
        break;
    case next_file::file_prompt:
        return true;
    }
    return cresp() != console::key::esc;
}

} // namespace

void for_each_file(window_shape shape, const char *title, next_file next,
                   const std::function<void()> &body) {
    in_function_window(shape, title, [&] {
        if (!ask_file(shape)) return false;
        body();
        vorn::vr_close(1);
        return another_file(next);
    });
}

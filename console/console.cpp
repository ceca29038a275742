/*
 * Turns the programs' console calls into changes to one emulated screen and leaves showing it to
 * the back end picked at start. Text from print, cputs and putch passes byte by byte through emit,
 * which handles control codes, wrapping and scrolling, while keys come from the back end through
 * getch. Changes are counted by changed(), which gives the back end a tick at every 64th. Services
 * that need the screen or back end call ensure_started first, so start() need not be called by
 * hand; finish() at exit, or on_signal when a signal ends the process, gives the device back.
 */
#include "console/console.h"

#include "console/backend.h"
#include "console/keys.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace console {

namespace {

// Often enough that sparse progress output still shows in time, rarely enough to cost nothing.
constexpr int tick_every = 64;
constexpr int max_cleanups = 8;

Screen the_screen;
// True between the 00h of an extended key and its second code, which arrive in separate getch
// calls.
bool second_code_next = false;
unsigned change_count = 0;

bool started = false;
bool finished = false;
std::unique_ptr<detail::Backend> backend;
// The signal handler may not touch the unique_ptr, so it gets a plain copy.
detail::Backend *volatile signal_backend = nullptr;

void (*volatile cleanups[max_cleanups])();
volatile std::sig_atomic_t cleanup_count = 0;

void on_signal(int sig) {
    if (detail::Backend *b = signal_backend) b->restore_on_signal();
    for (int i = 0; i < cleanup_count; ++i)
        if (auto f = cleanups[i]) f();
    // The default action is put back before raising the signal again, so the process dies by that
    // signal and its parent sees so.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void install_signal_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // Ctrl-\ and an abort end the process as surely as the others: the terminal comes back too.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT})
        sigaction(sig, &sa, nullptr);
}

void set_backend(std::unique_ptr<detail::Backend> b) {
    // Cleared first because the assignment below destroys the old back end; a signal arriving in
    // between must not reach a dead object.
    signal_backend = nullptr;
    backend = std::move(b);
    signal_backend = backend.get();
}

void ensure_started() {
    if (!started) start();
}

// Moves to column 0 as well as down, so a bare line feed acts as a full line end. On the bottom
// row, or with the cursor hidden below it, the screen scrolls and the cursor ends on row 24.
void new_line() {
    Cursor at = the_screen.cursor();
    at.col = 0;
    if (++at.row >= rows) {
        at.row = rows - 1;
        the_screen.scroll_up(1, the_screen.attribute(), 0, 0, rows - 1, cols - 1);
    }
    the_screen.set_cursor(at);
}

// One byte of console output at the cursor, as the DOS teletype treats it.
void emit(std::uint8_t c) {
    Cursor at = the_screen.cursor();
    switch (c) {
    case 0x07:
        bell();
        return;
    case 0x08:
        if (at.col > 0) --at.col;
        the_screen.set_cursor(at);
        return;
    case 0x0D:
        at.col = 0;
        the_screen.set_cursor(at);
        return;
    case 0x0A:
        new_line();
        return;
    case 0x09:
        // Runs at least once, so a tab at column 8 goes on to 16, and one at 5 writes three
        // blanks. At column 79 the single blank wraps to column 0 of the next line, which also
        // ends the loop.
        do
            emit(' ');
        while (the_screen.cursor().col % 8 != 0);
        return;
    default:
        break;
    }
    // Output while the cursor is hidden below the screen lands on the bottom row.
    if (at.row >= rows) {
        at.row = rows - 1;
        the_screen.scroll_up(1, the_screen.attribute(), 0, 0, rows - 1, cols - 1);
    }
    the_screen.at(at.row, at.col) = Cell{c, the_screen.attribute()};
    ++at.col;
    the_screen.set_cursor(at);
    // The wrap comes at once, not with the next character: filling the bottom right cell scrolls
    // the screen.
    if (at.col >= cols) new_line();
}

void emit_text(const char *s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        emit(static_cast<std::uint8_t>(s[i]));
    changed();
}

} // namespace

namespace detail {

std::string program_name() {
    return program_invocation_short_name;
}

void write_all(int fd, const std::string &bytes) {
    std::size_t done = 0;
    // A write may take only part of the bytes, so the loop goes on from where it stopped. An
    // interrupted call is tried again; any other error drops the rest silently.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

void replace_backend(std::unique_ptr<Backend> b) {
    set_backend(std::move(b));
    if (!started) std::atexit(finish);
    started = true;
}

void reset() {
    the_screen = Screen{};
    second_code_next = false;
}

} // namespace detail

Screen &screen() {
    ensure_started();
    return the_screen;
}

std::uint8_t *cells() {
    return screen().bytes();
}

void changed() {
    if (++change_count >= tick_every) {
        change_count = 0;
        // There may be no back end yet, since this can be called before the console has started.
        if (backend) backend->tick();
    }
}

void gettextinfo(text_info *ti) {
    ti->currmode = std::getenv("CONSOLE_MONO") ? 7 : 3;
}

void get_cursor(int &row, int &col) {
    ensure_started();
    row = the_screen.cursor().row;
    col = the_screen.cursor().col;
}

void set_cursor(int row, int col) {
    ensure_started();
    // Row 25 is let through because it hides the cursor, while columns stop at 79: (30, 90)
    // becomes (25, 79).
    the_screen.set_cursor({std::clamp(row, 0, rows), std::clamp(col, 0, cols - 1)});
    changed();
}

void scroll_up(int lines, std::uint8_t attr, int top, int left, int bottom, int right) {
    ensure_started();
    the_screen.scroll_up(lines, attr, top, left, bottom, right);
    changed();
}

void scroll_down(int lines, std::uint8_t attr, int top, int left, int bottom, int right) {
    ensure_started();
    the_screen.scroll_down(lines, attr, top, left, bottom, right);
    changed();
}

int getch() {
    ensure_started();
    int c = backend->next_key();
    // A line feed is Enter, except as the second code of an extended key.
    if (c == 0x0A && !second_code_next) c = key::enter;
    // A 00h that is itself a second code does not open another pair: after 00h 00h, the next byte
    // is read as a new key.
    second_code_next = !second_code_next && c == key::extended_prefix;
    return c;
}

void putch(int c) {
    ensure_started();
    emit(static_cast<std::uint8_t>(c));
    changed();
}

void gotoxy(int x, int y) {
    ensure_started();
    // As in the DOS run-time library, a position off the screen is ignored.
    if (x < 1 || x > cols || y < 1 || y > rows) return;
    the_screen.set_cursor({y - 1, x - 1});
    changed();
}

void clrscr() {
    ensure_started();
    the_screen.fill(the_screen.attribute(), 0, 0, rows - 1, cols - 1);
    the_screen.set_cursor({0, 0});
    changed();
}

void textattr(std::uint8_t attr) {
    ensure_started();
    the_screen.set_attribute(attr);
}

int print(const char *fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    int n = vprint(fmt, ap);
    va_end(ap);
    return n;
}

int vprint(const char *fmt, std::va_list ap) {
    ensure_started();
    char small[512];
    std::va_list again;
    // The first vsnprintf uses up `ap`, so a second pass for long text needs its own copy.
    va_copy(again, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    if (n < 0) {
        va_end(again);
        return n;
    }
    // The length leaves out the closing zero: 511 characters still fit, 512 take the heap buffer
    // of 513.
    if (static_cast<std::size_t>(n) < sizeof small) {
        emit_text(small, static_cast<std::size_t>(n));
    } else {
        std::vector<char> big(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(big.data(), big.size(), fmt, again);
        emit_text(big.data(), static_cast<std::size_t>(n));
    }
    va_end(again);
    return n;
}

int print_line(const char *s) {
    ensure_started();
    emit_text(s, std::strlen(s));
    emit_text("\n", 1);
    return 0;
}

void cputs(const char *s) {
    ensure_started();
    emit_text(s, std::strlen(s));
}

void bell() {
    ensure_started();
    backend->ring();
}

void delay(unsigned ms) {
    ensure_started();
    backend->pause(ms);
}

void start() {
    if (started) return;
    // Set before the set-up, so that a service used during it does not start the console again.
    started = true;
    detail::reset();
    std::unique_ptr<detail::Backend> b;
    if (isatty(0)) {
        // Keys read in cooked mode would be echoed and wait for a line end: a terminal that
        // cannot be set up ends the program before anything is drawn.
        std::string failure;
        b = detail::make_terminal_backend(the_screen, failure);
        if (!b) {
            detail::write_all(2, detail::program_name() + ": " + failure + "\n");
            std::exit(1);
        }
    } else {
        b = detail::make_script_backend(the_screen);
    }
    set_backend(std::move(b));
    install_signal_handlers();
    // Registered only once a back end is in place; the failed set-up above exits without it.
    std::atexit(finish);
}

void notice_before_start(const char *line) {
    detail::write_all(2, detail::program_name() + ": " + line + "\n");
    if (started || !isatty(0) || !isatty(2)) return;
    detail::write_all(2, detail::program_name() + ": press Enter to go on\n");
    char c = 0;
    for (;;) {
        // One byte at a time, so that whatever was typed after Enter stays unread for the program.
        // End of input or an error ends the wait too.
        ssize_t n = ::read(0, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') return;
    }
}

void finish() {
    if (finished || !backend) return;
    finished = true;
    backend->finish();
    // Kept until the back end has finished, so that a signal arriving meanwhile can still restore
    // the device.
    signal_backend = nullptr;
}

void at_signal(void (*cleanup)()) {
    if (cleanup_count < max_cleanups) {
        // The slot is filled before the count goes up, so the handler never counts an empty one. A
        // ninth cleanup is not registered.
        cleanups[cleanup_count] = cleanup;
        cleanup_count = cleanup_count + 1;
    }
    install_signal_handlers();
}

} // namespace console

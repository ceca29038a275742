#include "console/console.h"

#include "console/backend.h"
#include "console/keys.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <unistd.h>
#include <vector>

namespace console {

namespace {

constexpr std::uint8_t blank = 0x20;
constexpr std::uint8_t default_attr = 0x07;
// Often enough that sparse progress output still shows in time, rarely enough to cost nothing.
constexpr int tick_every = 64;
constexpr int max_cleanups = 8;

std::uint8_t screen[cell_bytes];
int cur_row = 0;
int cur_col = 0;
std::uint8_t text_attr = default_attr;
int bells = 0;
bool second_code_next = false;
unsigned change_count = 0;

bool started = false;
bool finished = false;
std::unique_ptr<detail::Backend> backend;
// The signal handler may not touch the unique_ptr, so it gets a plain copy.
detail::Backend *volatile signal_backend = nullptr;

void (*volatile cleanups[max_cleanups])();
volatile std::sig_atomic_t cleanup_count = 0;

class MemoryBackend : public detail::Backend {
  public:
    int next_key() override {
        if (keys.empty()) throw keys_exhausted{};
        int c = keys.front();
        keys.pop_front();
        return c;
    }
    void pause(unsigned) override {}
    void finish() override {}

    std::deque<std::uint8_t> keys;
};

MemoryBackend *memory = nullptr;

void reset_screen() {
    for (int i = 0; i < cell_bytes; i += 2) {
        screen[i] = blank;
        screen[i + 1] = default_attr;
    }
    cur_row = cur_col = 0;
    text_attr = default_attr;
    bells = 0;
    second_code_next = false;
}

void on_signal(int sig) {
    if (detail::Backend *b = signal_backend) b->restore_on_signal();
    for (int i = 0; i < cleanup_count; ++i)
        if (auto f = cleanups[i]) f();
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
    signal_backend = nullptr;
    backend = std::move(b);
    signal_backend = backend.get();
}

void ensure_started() {
    if (!started) start();
}

void fill_rect(std::uint8_t attr, int top, int left, int bottom, int right) {
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) {
            screen[(r * cols + c) * 2] = blank;
            screen[(r * cols + c) * 2 + 1] = attr;
        }
}

// Clamps a rectangle to the screen; false when nothing of it is left.
bool clip_rect(int &top, int &left, int &bottom, int &right) {
    top = std::max(top, 0);
    left = std::max(left, 0);
    bottom = std::min(bottom, rows - 1);
    right = std::min(right, cols - 1);
    return top <= bottom && left <= right;
}

void move_row(int from, int to, int left, int right) {
    std::memmove(&screen[(to * cols + left) * 2], &screen[(from * cols + left) * 2],
                 static_cast<std::size_t>(right - left + 1) * 2);
}

void new_line() {
    cur_col = 0;
    if (++cur_row >= rows) {
        cur_row = rows - 1;
        scroll_up(1, text_attr, 0, 0, rows - 1, cols - 1);
    }
}

// One byte of console output at the cursor, as the DOS teletype treats it.
void emit(std::uint8_t c) {
    switch (c) {
    case 0x07:
        bell();
        return;
    case 0x08:
        if (cur_col > 0) --cur_col;
        return;
    case 0x0D:
        cur_col = 0;
        return;
    case 0x0A:
        new_line();
        return;
    case 0x09:
        do
            emit(' ');
        while (cur_col % 8 != 0);
        return;
    default:
        break;
    }
    // Output while the cursor is hidden below the screen lands on the bottom row.
    if (cur_row >= rows) {
        cur_row = rows - 1;
        scroll_up(1, text_attr, 0, 0, rows - 1, cols - 1);
    }
    int at = (cur_row * cols + cur_col) * 2;
    screen[at] = c;
    screen[at + 1] = text_attr;
    if (++cur_col >= cols) new_line();
}

void emit_text(const char *s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        emit(static_cast<std::uint8_t>(s[i]));
    changed();
}

} // namespace

namespace detail {

void append_utf8(std::string &out, char32_t u) {
    if (u < 0x80) {
        out += static_cast<char>(u);
    } else if (u < 0x800) {
        out += static_cast<char>(0xC0 | (u >> 6));
        out += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (u >> 12));
        out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (u & 0x3F));
    }
}

std::string dump_screen(bool drop_blank_rows) {
    std::string out;
    std::size_t keep = 0;
    for (int r = 0; r < rows; ++r) {
        std::string line = row_text(r);
        line.erase(line.find_last_not_of(' ') + 1);
        out += line;
        out += '\n';
        if (!line.empty()) keep = out.size();
    }
    if (drop_blank_rows) out.resize(keep);
    return out;
}

std::string program_name() {
    return program_invocation_short_name;
}

void write_all(int fd, const std::string &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

} // namespace detail

std::uint8_t *cells() {
    ensure_started();
    return screen;
}

void changed() {
    if (++change_count >= tick_every) {
        change_count = 0;
        if (backend) backend->tick();
    }
}

void gettextinfo(text_info *ti) {
    ti->currmode = std::getenv("CONSOLE_MONO") ? 7 : 3;
}

void get_cursor(int &row, int &col) {
    ensure_started();
    row = cur_row;
    col = cur_col;
}

void set_cursor(int row, int col) {
    ensure_started();
    cur_row = std::clamp(row, 0, rows);
    cur_col = std::clamp(col, 0, cols - 1);
    changed();
}

void scroll_up(int lines, std::uint8_t attr, int top, int left, int bottom, int right) {
    ensure_started();
    if (!clip_rect(top, left, bottom, right)) return;
    int height = bottom - top + 1;
    if (lines <= 0 || lines >= height) {
        fill_rect(attr, top, left, bottom, right);
    } else {
        for (int r = top; r + lines <= bottom; ++r)
            move_row(r + lines, r, left, right);
        fill_rect(attr, bottom - lines + 1, left, bottom, right);
    }
    changed();
}

void scroll_down(int lines, std::uint8_t attr, int top, int left, int bottom, int right) {
    ensure_started();
    if (!clip_rect(top, left, bottom, right)) return;
    int height = bottom - top + 1;
    if (lines <= 0 || lines >= height) {
        fill_rect(attr, top, left, bottom, right);
    } else {
        for (int r = bottom; r - lines >= top; --r)
            move_row(r - lines, r, left, right);
        fill_rect(attr, top, left, top + lines - 1, right);
    }
    changed();
}

int getch() {
    ensure_started();
    int c = backend->next_key();
    // A line feed is Enter, except as the second code of an extended key.
    if (c == 0x0A && !second_code_next) c = key::enter;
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
    cur_col = x - 1;
    cur_row = y - 1;
    changed();
}

void clrscr() {
    ensure_started();
    fill_rect(text_attr, 0, 0, rows - 1, cols - 1);
    cur_row = cur_col = 0;
    changed();
}

void textattr(std::uint8_t attr) {
    ensure_started();
    text_attr = attr;
}

int printf(const char *fmt, ...) {
    std::va_list ap;
    va_start(ap, fmt);
    int n = vprintf(fmt, ap);
    va_end(ap);
    return n;
}

int vprintf(const char *fmt, std::va_list ap) {
    ensure_started();
    char small[512];
    std::va_list again;
    va_copy(again, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, ap);
    if (n < 0) {
        va_end(again);
        return n;
    }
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

int puts(const char *s) {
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
    ++bells;
    backend->ring();
}

void delay(unsigned ms) {
    ensure_started();
    backend->pause(ms);
}

void start() {
    if (started) return;
    started = true;
    reset_screen();
    std::unique_ptr<detail::Backend> b;
    if (isatty(0)) {
        // Keys read in cooked mode would be echoed and wait for a line end: a terminal that
        // cannot be set up ends the program before anything is drawn.
        std::string failure;
        b = detail::make_terminal_backend(failure);
        if (!b) {
            detail::write_all(2, detail::program_name() + ": " + failure + "\n");
            std::exit(1);
        }
    } else {
        b = detail::make_script_backend();
    }
    set_backend(std::move(b));
    install_signal_handlers();
    std::atexit(finish);
}

void finish() {
    if (finished || !backend) return;
    finished = true;
    backend->finish();
    signal_backend = nullptr;
}

void at_signal(void (*cleanup)()) {
    if (cleanup_count < max_cleanups) {
        cleanups[cleanup_count] = cleanup;
        cleanup_count = cleanup_count + 1;
    }
    install_signal_handlers();
}

void use_memory() {
    if (!memory) {
        // A back end chosen earlier is dropped with its exit duties: a terminal is put back as
        // it was found, but no screen is written.
        auto m = std::make_unique<MemoryBackend>();
        memory = m.get();
        set_backend(std::move(m));
        if (!started) std::atexit(finish);
        started = true;
    }
    memory->keys.clear();
    reset_screen();
}

void feed_keys(const std::string &keys) {
    if (memory) memory->keys.insert(memory->keys.end(), keys.begin(), keys.end());
}

int bell_count() {
    return bells;
}

std::string screen_text() {
    return detail::dump_screen(false);
}

std::string row_text(int row) {
    std::string out;
    if (row < 0 || row >= rows) return out;
    for (int c = 0; c < cols; ++c)
        detail::append_utf8(out, cp437_to_unicode(screen[(row * cols + c) * 2]));
    return out;
}

namespace {

bool on_screen(int row, int col) {
    return row >= 0 && row < rows && col >= 0 && col < cols;
}

} // namespace

std::uint8_t char_at(int row, int col) {
    return on_screen(row, col) ? screen[(row * cols + col) * 2] : 0;
}

std::uint8_t attr_at(int row, int col) {
    return on_screen(row, col) ? screen[(row * cols + col) * 2 + 1] : 0;
}

} // namespace console

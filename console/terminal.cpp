// The terminal back end: the cells drawn with ncursesw on the controlling terminal, terminal
// keys turned into DOS codes by the console's own decoder (curses reads no input). The screen
// is drawn when a key is wanted, on pauses, and at a bounded rate while a program writes
// without waiting.
#include "console/backend.h"
#include "console/cp437.h"
#include "console/key_decode.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include <curses.h>
#include <term.h>

namespace console::detail {

namespace {

constexpr long draw_interval_ns = 30'000'000;
// curses numbers the eight colours in another order than the PC palette.
constexpr short curses_colour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

long now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1'000'000'000L + ts.tv_nsec;
}

enum class Palette { none, eight, sixteen };

// The terminal's bytes, each read stamped with its time of arrival, read by a thread of its
// own: only when they arrived tells an Esc typed ahead, while the program was busy, from the
// Esc a terminal sends with the key after it.
class InputReader {
  public:
    InputReader() = default;
    InputReader(const InputReader &) = delete;
    InputReader &operator=(const InputReader &) = delete;
    ~InputReader() { stop(); }

    bool start(int tty_fd) {
        int chunks[2], wake[2];
        if (pipe2(chunks, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        if (pipe2(wake, O_CLOEXEC) != 0) {
            ::close(chunks[0]);
            ::close(chunks[1]);
            return false;
        }
        chunk_in = chunks[0];
        chunk_out = chunks[1];
        stop_in = wake[0];
        stop_out = wake[1];
        // Signals are for the main thread, except those that stop a program reading the
        // terminal from the background: blocked, they would turn the read into an error.
        sigset_t all, old;
        sigfillset(&all);
        sigdelset(&all, SIGTTIN);
        sigdelset(&all, SIGTTOU);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        reader = std::thread(&InputReader::run, this, tty_fd);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return true;
    }

    void stop() {
        if (!reader.joinable()) return;
        const char c = 0;
        while (::write(stop_out, &c, 1) < 0 && errno == EINTR) {
        }
        reader.join();
        for (int fd : {chunk_in, chunk_out, stop_in, stop_out})
            ::close(fd);
    }

    // Waits up to `timeout_ms` (-1: no limit; a signal ends it early) for the terminal, then
    // hands all that has been read to `decoder`. False once the terminal has gone.
    bool read_into(KeyDecoder &decoder, int timeout_ms) {
        pollfd p{chunk_in, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return true;
        Chunk c;
        // Each chunk went in with one write of less than PIPE_BUF, so it comes out whole.
        while (::read(chunk_in, &c, sizeof c) == static_cast<ssize_t>(sizeof c)) {
            if (c.size == 0) return false;
            decoder.feed(std::string_view(c.bytes, c.size), c.when);
        }
        return true;
    }

  private:
    struct Chunk {
        std::int64_t when;
        std::uint32_t size; // 0: the terminal has gone
        char bytes[52];
    };

    void run(int tty_fd) {
        pollfd p[2] = {{tty_fd, POLLIN, 0}, {stop_in, POLLIN, 0}};
        for (;;) {
            const int ready = poll(p, 2, -1);
            if (ready < 0 && errno == EINTR) continue;
            if (p[1].revents) return;
            Chunk c{};
            const ssize_t n = ready < 0 ? -1 : ::read(tty_fd, c.bytes, sizeof c.bytes);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            c.when = now_ns();
            c.size = n > 0 ? static_cast<std::uint32_t>(n) : 0;
            // A program this far behind loses what it cannot hold rather than stop the reader.
            ssize_t ignored = ::write(chunk_out, &c, sizeof c);
            (void)ignored;
            if (n <= 0) return;
        }
    }

    std::thread reader;
    int chunk_in = -1, chunk_out = -1, stop_in = -1, stop_out = -1;
};

// A resize must end the wait for a key, so that it is drawn at once.
void on_resize(int) {}

// The last screen as the terminal leaves it behind: without the blank rows at the bottom.
std::string without_blank_rows(std::string text) {
    const std::size_t last = text.find_last_not_of('\n');
    text.resize(last == std::string::npos ? 0 : last + 2);
    return text;
}

// A terminfo string as the terminal is to receive it when written without tputs: absent
// capabilities give "", and delays ("$<50>", which only tputs understands) are left out, since
// written as they stand they would show on the screen.
std::string capability(const char *name) {
    const char *s = tigetstr(name);
    if (!s || s == reinterpret_cast<const char *>(-1)) return {};
    std::string out;
    for (const char *p = s; *p; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char *end = p + 2;
            while (std::isdigit(static_cast<unsigned char>(*end)) || *end == '.' || *end == '*' ||
                   *end == '/')
                ++end;
            if (*end == '>' && end > p + 2) {
                p = end;
                continue;
            }
        }
        out += *p;
    }
    return out;
}

class TerminalBackend : public Backend {
  public:
    explicit TerminalBackend(const Screen &screen) : shown_screen(screen) {}

    // False with the reason in `failure` when no terminal type works on this terminal.
    bool open(std::string &failure) {
        std::setlocale(LC_ALL, "");
        utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
        // Only the character set comes from the environment: numbers keep the decimal point.
        std::string ctype = std::setlocale(LC_CTYPE, nullptr);
        std::setlocale(LC_ALL, "C");
        std::setlocale(LC_CTYPE, ctype.c_str());

        tty = std::fopen("/dev/tty", "r+");
        if (!tty) {
            failure = std::string("cannot open the terminal: ") + std::strerror(errno);
            return false;
        }
        tty_fd = fileno(tty);
        have_saved_termios = tcgetattr(tty_fd, &saved_termios) == 0;
        if (!open_screen(failure)) {
            if (failure.empty()) failure = "the terminal cannot be set up";
            std::fclose(tty);
            tty = nullptr;
            tty_fd = -1;
            return false;
        }
        set_term(screen);
        cbreak();
        noecho();
        nonl();
        // The keypad stays out of application mode, so that it types digits; curses reads no
        // input and so must not look for any before it draws.
        typeahead(-1);
        flow_control_off();
        build_restore_sequence();
        choose_palette();
        full_redraw = true;
        const long delay_ms = escape_delay_ms(std::getenv("VORN_ESCDELAY"));
        decoder = KeyDecoder(delay_ms * 1'000'000L, utf8);
        struct sigaction sa {};
        sa.sa_handler = on_resize;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGWINCH, &sa, &saved_winch);
        if (!input.start(tty_fd)) {
            const int err = errno;
            failure = std::string("cannot read the terminal: ") + std::strerror(err);
            close();
            return false;
        }
        return true;
    }

    ~TerminalBackend() override { close(); }

    int next_key() override {
        while (keys.empty()) {
            take_keys();
            if (!keys.empty()) break;
            draw();
            const std::int64_t due = decoder.deadline();
            const std::int64_t wait_ms =
                due < 0 ? -1 : std::max<std::int64_t>(0, (due - now_ns() + 999'999) / 1'000'000);
            if (!input.read_into(decoder, static_cast<int>(wait_ms)))
                std::exit(3); // the terminal is gone
        }
        int c = static_cast<unsigned char>(keys.front());
        keys.pop_front();
        return c;
    }

    void pause(unsigned ms) override {
        draw();
        timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000L};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }

    void ring() override {
        if (screen) beep();
    }

    void tick() override {
        if (!screen || now_ns() - last_draw < draw_interval_ns) return;
        draw();
    }

    void finish() override {
        if (!screen) return;
        close();
        std::fflush(stdout);
        write_all(1, without_blank_rows(shown_screen.to_string()));
        if (!stand_in_note.empty()) write_all(2, stand_in_note);
    }

    void restore_on_signal() override {
        if (tty_fd < 0) return;
        ssize_t ignored = ::write(tty_fd, restore_seq, restore_len);
        (void)ignored;
        if (have_saved_termios) tcsetattr(tty_fd, TCSANOW, &saved_termios);
    }

  private:
    enum class Fit { unknown, line_only, fit };

    // The type TERM names, else the first basic type the terminfo database has; the stand-in
    // is named on standard error when the program ends, in words short enough to stay on one
    // line of an 80-column terminal. A type that cannot place the cursor or clear the screen
    // (dumb, for one) is refused: drawn as another type it would only show garbage.
    bool open_screen(std::string &failure) {
        const char *term = std::getenv("TERM");
        const bool named = term && *term;
        const Fit fit = named ? fit_of(term) : Fit::unknown;
        if (fit == Fit::fit) return (screen = newterm(term, tty, tty)) != nullptr;
        if (fit == Fit::line_only) {
            failure = "terminal type \"" + std::string(term) +
                      "\" cannot place the cursor or clear the screen";
            return false;
        }
        const std::string why = named ? "unknown terminal type \"" + std::string(term) + "\""
                                      : std::string("TERM is not set");
        for (const char *basic : {"xterm", "ansi", "vt100"}) {
            if (fit_of(basic) != Fit::fit) continue;
            stand_in_note = program_name() + ": " + why + "; drawn as " + basic + "\n";
            return (screen = newterm(basic, tty, tty)) != nullptr;
        }
        failure = why + "; no xterm, ansi or vt100 either";
        return false;
    }

    // Asked of the terminfo database first: a newterm that fails does not free what it took.
    Fit fit_of(const char *name) const {
        int err = 0;
        if (setupterm(name, tty_fd, &err) != OK) return Fit::unknown;
        const bool full_screen = !capability("cup").empty() && !capability("clear").empty();
        del_curterm(cur_term);
        return full_screen ? Fit::fit : Fit::line_only;
    }

    void close() {
        if (!screen) return;
        input.stop();
        sigaction(SIGWINCH, &saved_winch, nullptr);
        endwin();
        // Without an alternate screen the program's screens would stay above the last lines.
        if (!clear_seq.empty()) write_all(tty_fd, clear_seq);
        delscreen(screen);
        screen = nullptr;
        std::fclose(tty);
        tty = nullptr;
        tty_fd = -1;
    }

    // What endwin and close() send, gathered beforehand so that a signal handler can write it.
    // Without an alternate screen the program's screens would stay above the last lines: the
    // screen is cleared then, on every way out.
    void build_restore_sequence() {
        if (capability("smcup").empty()) clear_seq = capability("clear");
        std::string all;
        for (const char *cap : {"sgr0", "cnorm", "rmcup"})
            all += capability(cap);
        all += clear_seq;
        restore_len = std::min(all.size(), sizeof restore_seq);
        std::memcpy(restore_seq, all.data(), restore_len);
    }

    // Ctrl-S and Ctrl-Q are keys, not a stop of the output that leaves keys to act unseen. The
    // change becomes part of what curses restores after Ctrl-Z; endwin and the signal path
    // put back the settings from before the start.
    void flow_control_off() {
        termios t{};
        if (tcgetattr(tty_fd, &t) != 0) return;
        t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF);
        if (tcsetattr(tty_fd, TCSANOW, &t) == 0) def_prog_mode();
    }

    void choose_palette() {
        const char *no_color = std::getenv("NO_COLOR");
        if ((no_color && *no_color) || !has_colors()) return;
        start_color();
        if (COLORS >= 16 && COLOR_PAIRS >= 129) {
            palette = Palette::sixteen;
            for (int bg = 0; bg < 8; ++bg)
                for (int fg = 0; fg < 16; ++fg)
                    init_pair(static_cast<short>(1 + bg * 16 + fg),
                              static_cast<short>(curses_colour[fg & 7] + (fg & 8)),
                              curses_colour[bg]);
        } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
            // Pair 0 cannot be set up like the others: make it black on black.
            palette = Palette::eight;
            assume_default_colors(COLOR_BLACK, COLOR_BLACK);
            for (int bg = 0; bg < 8; ++bg)
                for (int fg = 0; fg < 8; ++fg)
                    if (bg || fg)
                        init_pair(static_cast<short>(bg * 8 + fg), curses_colour[fg],
                                  curses_colour[bg]);
        }
    }

    void look_of(std::uint8_t attr, attr_t &attrs, short &pair) const {
        int fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
        attrs = A_NORMAL;
        pair = 0;
        switch (palette) {
        case Palette::sixteen:
            pair = static_cast<short>(1 + bg * 16 + fg);
            break;
        case Palette::eight:
            pair = static_cast<short>(bg * 8 + (fg & 7));
            if (fg & 8) attrs |= A_BOLD;
            break;
        case Palette::none:
            if (fg & 8) attrs |= A_BOLD;
            if (bg > (fg & 7)) attrs |= A_REVERSE;
            break;
        }
    }

    // One row short is enough: the view then follows the cursor.
    bool too_small() const { return LINES < rows - 1 || COLS < cols; }

    // The first screen row shown: on a terminal one row short the view slides down by one
    // while something is entered or drawn on the last row (the cursor there, past its first
    // column or on a row that is not blank). A cursor merely left there, as after a menu,
    // keeps the top row in view.
    int view_top() const {
        if (LINES >= rows) return 0;
        const Cursor at = shown_screen.cursor();
        if (at.row != rows - 1) return 0;
        if (at.col > 0) return 1;
        for (int c = 0; c < cols; ++c) {
            const std::uint8_t ch = shown_screen.at(rows - 1, c).ch;
            if (ch != ' ' && ch != 0x00 && ch != 0xFF) return 1;
        }
        return 0;
    }

    // Curses is not read from, so it does not learn of a resize by itself: the size is asked
    // of the terminal at every draw.
    void follow_size() {
        winsize ws{};
        if (ioctl(tty_fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return;
        if (ws.ws_row == LINES && ws.ws_col == COLS) return;
        resizeterm(ws.ws_row, ws.ws_col);
        clearok(curscr, TRUE);
        full_redraw = true;
    }

    void draw() {
        if (!screen) return;
        last_draw = now_ns();
        follow_size();
        if (too_small()) {
            if (!showing_notice) {
                erase();
                showing_notice = true;
            }
            curs_set(0);
            // Pair 0 may be black on black here: the notice takes the screen's light grey.
            attr_t attrs;
            short pair;
            look_of(0x07, attrs, pair);
            attr_set(attrs, pair, nullptr);
            mvprintw(0, 0, "The screen needs 80 x 24;");
            mvprintw(1, 0, "this terminal is %d x %d.", COLS, LINES);
            mvprintw(2, 0, "Please enlarge it,");
            clrtoeol();
            mvprintw(3, 0, "or press Ctrl-C to leave.");
            attr_set(A_NORMAL, 0, nullptr);
            refresh();
            return;
        }
        if (showing_notice) {
            showing_notice = false;
            erase();
            full_redraw = true;
        }
        const int top = view_top();
        if (top != shown_top) {
            shown_top = top;
            full_redraw = true;
        }
        const int last_row = std::min(rows, top + LINES);
        for (int r = top; r < last_row; ++r)
            for (int c = 0; c < cols; ++c) {
                const Cell cell = shown_screen.at(r, c);
                Cell &was = shown.at(r, c);
                if (!full_redraw && was == cell) continue;
                was = cell;
                attr_t attrs;
                short pair;
                look_of(cell.attr, attrs, pair);
                wchar_t text[2] = {utf8 ? static_cast<wchar_t>(cp437_to_unicode(cell.ch))
                                        : static_cast<wchar_t>(cp437_to_ascii(cell.ch)),
                                   0};
                cchar_t cc;
                setcchar(&cc, text, attrs, pair, nullptr);
                mvadd_wch(r - top, c, &cc);
            }
        full_redraw = false;
        if (shown_screen.cursor_on_screen()) {
            curs_set(1);
            move(shown_screen.cursor().row - top, shown_screen.cursor().col);
        } else {
            curs_set(0);
        }
        refresh();
    }

    // The keys decided by now. Keys typed while the notice shows would act on a screen nobody
    // can see.
    void take_keys() {
        const std::string dos = decoder.take(now_ns());
        if (!too_small()) keys.insert(keys.end(), dos.begin(), dos.end());
    }

    SCREEN *screen = nullptr;
    FILE *tty = nullptr;
    int tty_fd = -1;
    termios saved_termios{};
    bool have_saved_termios = false;
    char restore_seq[256];
    std::size_t restore_len = 0;
    std::string clear_seq;
    std::string stand_in_note;
    bool utf8 = false;
    Palette palette = Palette::none;
    const Screen &shown_screen;
    // What the terminal shows now, to redraw only the cells that changed.
    Screen shown;
    bool full_redraw = true;
    int shown_top = 0;
    bool showing_notice = false;
    long last_draw = 0;
    KeyDecoder decoder{0, false};
    InputReader input;
    struct sigaction saved_winch {};
    std::deque<char> keys;
};

} // namespace

std::unique_ptr<Backend> make_terminal_backend(const Screen &screen, std::string &failure) {
    auto b = std::make_unique<TerminalBackend>(screen);
    if (!b->open(failure)) return nullptr;
    return b;
}

} // namespace console::detail

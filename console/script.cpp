// The script back end: standard input is the keyboard, one byte a key, and the screen goes
// to standard output when the program ends, so that a key script can reach any screen.
#include "console/backend.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace console::detail {

namespace {

class ScriptBackend : public Backend {
  public:
    explicit ScriptBackend(const Screen &screen) : screen(screen) {}

    int next_key() override {
        if (pos == len && !refill()) {
            // Out of keys: the screen is written by finish() at exit.
            std::exit(3);
        }
        return buf[pos++];
    }
    void pause(unsigned) override {}
    void finish() override {
        std::fflush(stdout);
        write_all(1, screen.to_string());
    }

  private:
    bool refill() {
        for (;;) {
            ssize_t n = ::read(0, buf, sizeof buf);
            if (n > 0) {
                pos = 0;
                len = static_cast<std::size_t>(n);
                return true;
            }
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
    }

    const Screen &screen;
    unsigned char buf[4096];
    std::size_t pos = 0;
    std::size_t len = 0;
};

} // namespace

std::unique_ptr<Backend> make_script_backend(const Screen &screen) {
    return std::make_unique<ScriptBackend>(screen);
}

} // namespace console::detail

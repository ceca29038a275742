// Screens of the window check program, the same on the script console and in a real terminal.
#pragma once

#include <string>
#include <vector>

namespace window_tests {

// The top of every screen while the windows are open.
inline const std::vector<std::string> frame_top = {
    " Window check",
    "",
    "  ╔═FIRST════════════════════════════════╗",
    "  ║Text in the first window runs on past ║",
    "  ║the right edge and wraps.             ║",
    "  ║                                      ║",
    "  ║                          ┌─SECOND──────────────────────────────────────┐",
};

// The whole screen: the top, then `rest`, then blank rows.
inline std::vector<std::string> with_top(std::vector<std::string> rest) {
    std::vector<std::string> s = frame_top;
    s.insert(s.end(), rest.begin(), rest.end());
    s.resize(25);
    return s;
}

// Once the entry window has gone: the scrolling window ends with `message` (ASCII, at most
// 45 characters).
inline std::vector<std::string> after_entry(const std::string &message) {
    return with_top({
        "  ║                          │Line 6 of the scrolling window               │",
        "  ║                          │Line 7 of the scrolling window               │",
        "  ║                          │Line 8 of the scrolling window               │",
        "  ║Press a key to close      │Line 9 of the scrolling window               │",
        "  ╚══════════════════════════│Line 10 of the scrolling window              │",
        "                             │Line 11 of the scrolling window              │",
        "                             │Line 12 of the scrolling window              │",
        "                             │" + message + std::string(45 - message.size(), ' ') + "│",
        "                             │                                             │",
        "                             └─────────────────────────────────────────────┘",
    });
}

} // namespace window_tests

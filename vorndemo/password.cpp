/*
 * Keeps the deletion password in module memory. load_password fills it from the environment, and
 * until that has succeeded password_matches refuses every answer.
 */
#include "vorndemo/password.h"

#include "console/case_fold.h"

#include <cstdlib>
#include <cstring>

namespace vorndemo {

namespace {

constexpr int password_max = 8;
// Wide enough for the longest answer the entry field takes, so that no answer is cut before
// the comparison.
constexpr int compare_width = 16;

char password[password_max + 1];
bool password_set = false;

} // namespace

password_setting load_password() {
    // Cleared first, so no earlier password outlasts a failed load and the bytes after a shorter
    // one are zero, as the comparison expects.
    wipe(password, sizeof password);
    password_set = false;
    const char *setting = std::getenv("VORNDEMO_PASSWORD");
    if (setting == nullptr) return password_setting::none;
    std::size_t len = std::strlen(setting);
    if (len == 0) return password_setting::none;
    if (len > password_max) return password_setting::too_long;
    std::memcpy(password, setting, len);
    password_set = true;
    return password_setting::set;
}

bool password_matches(const char *typed) {
    std::size_t typed_len = std::strlen(typed);
    if (!password_set || typed_len >= compare_width) return false;
    unsigned diff = 0;
    // Compares 16 places whatever the lengths, with 0 past the end of either text, so a right
    // beginning is not enough: "ab" against "abc" differs at the third place.
    for (int i = 0; i < compare_width; ++i) {
        unsigned char a = i < static_cast<int>(typed_len) ? typed[i] : 0;
        unsigned char b = i < password_max ? password[i] : 0;
        diff |= static_cast<unsigned>(console::upper_key(a) ^ console::upper_key(b));
    }
    return diff == 0;
}

void wipe(char *buf, int size) {
    // volatile keeps the compiler from dropping stores to a buffer that is not read again.
    volatile char *p = buf;
    for (int i = 0; i < size; ++i)
        p[i] = 0;
}

} // namespace vorndemo

/*
 * Calls getch() a second time only after 00h, merging both codes.
 */
#include "console/keys.h"

#include "console/console.h"

namespace console {

int get_key() {
    int c = getch();
    return c == key::extended_prefix ? key::extended(getch()) : c;
}

} // namespace console

// Menu function 4: the geometry recorded in a keyed file's header.
#include "vornadm/vornadm.h"

void vrndef() {
    for_each_file(window_shape::definition, "FILE DEFINITION", next_file::press_line,
                  [] { show_definition(2); });
}

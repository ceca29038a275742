#include "vornadm/vornadm.h"

void recdump() {}

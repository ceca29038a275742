#include "vornadm/vornadm.h"

void fresize() {}

#include "vornadm/vornadm.h"

int main() {
    return run_utility();
}

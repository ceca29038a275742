// Prints the outcome of three 4-byte writes and two opens of the file named first, then makes
// one work file and ends without removing it.
#include "dosio/dosio.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    int h = dosio::create(argv[1]);
    if (h < 0) return 1;
    for (int i = 0; i < 3; ++i)
        std::printf("write %ld\n", dosio::write(h, "abcd", 4));
    dosio::close(h);
    for (int i = 0; i < 2; ++i) {
        int o = dosio::open_shared(argv[1]);
        std::printf("open %s\n", o < 0 ? "fail" : "ok");
        if (o >= 0) dosio::close(o);
    }
    std::string name;
    int t = dosio::create_temp("PROBE", name);
    std::printf("temp %s\n", t < 0 ? "fail" : name.c_str());
    return 0;
}

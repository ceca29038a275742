// Keyed file images for the targets that read keyed files: a sound file of a chosen geometry,
// and the image an input asks for (raw bytes, or a sound file with bytes patched in and
// possibly cut short).
#pragma once

#include "fuzz/fuzz_support.h"
#include "vorn/format.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace fuzzing {

// A sound file: header, zeroed index and data, every field consistent.
inline std::string sound_file(int keysize, int recsize, std::int32_t hblocks) {
    const int kpb = 1024 / keysize;
    const std::int32_t records = kpb * hblocks;
    const std::int32_t dbeg = 128 + 1024 * hblocks;
    std::string img(static_cast<std::size_t>(dbeg) + static_cast<std::size_t>(records) * recsize,
                    '\0');
    std::memcpy(img.data(), "VORNII", 7);
    std::memcpy(img.data() + 7, "FUZZ", 4);
    vorn::put16(img.data() + 23, static_cast<std::int16_t>(keysize));
    vorn::put16(img.data() + 25, static_cast<std::int16_t>(recsize));
    vorn::put32(img.data() + 27, records);
    vorn::put16(img.data() + 31, static_cast<std::int16_t>(kpb));
    vorn::put32(img.data() + 33, hblocks);
    vorn::put32(img.data() + 37, dbeg);
    return img;
}

inline std::string make_image(input_reader &in) {
    const std::uint8_t mode = in.byte();
    if ((mode & 1) == 0) return in.bytes(in.u16());
    const int keysize = 2 + in.byte() % 40;
    const int recsize = 2 + in.u16() % 511;
    const std::int32_t hblocks = 1 + in.byte() % 6;
    std::string img = sound_file(keysize, recsize, hblocks);
    for (int n = in.byte() % 48; n > 0; --n) {
        std::size_t at = in.u16() % img.size();
        img[at] = static_cast<char>(in.byte());
    }
    if (in.byte() & 0x80) img.resize(in.u16() % img.size());
    return img;
}

} // namespace fuzzing

/*
 * Builds empty keyed files, random keys and CSV rows for given keys, and works out from a file's
 * own bytes how far lookups travel through its index. Writing and measuring share one layout: a
 * header area, then hblocks blocks of kpb key slots, then the records. Keys and rows draw from the
 * generator the caller passes in, so the order of calls decides what they contain. The walk opens
 * the file by itself and looks at just the header and the index, so keys must have reached the
 * file before it is called.
 */
#include "bench/keyfile.h"

#include "dosio/dosio.h"
#include "vorn/vorn.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace bench {

bool make_keyed_file(const std::string &name, int keylen, int recsize, long count) {
    vorn::fildef fd{};
    std::memcpy(fd.signature, "VORNII", 7);
    std::memcpy(fd.filename, "BENCH", 6);
    // The extra byte is for the terminating NUL. keylen + 1 must not exceed hblock_size, or kpb
    // becomes 0 and the division for hblocks fails.
    fd.keysize = static_cast<std::int16_t>(keylen + 1);
    fd.recsize = static_cast<std::int16_t>(recsize);
    fd.kpb = static_cast<std::int16_t>(vorn::hblock_size / fd.keysize);
    // Adding 1 after the truncating division leaves room for more than count keys: with 10 keys
    // per block, a count of 100 gives 11 blocks and 110 records.
    fd.hblocks = static_cast<std::int32_t>(count / fd.kpb + 1);
    fd.records = fd.kpb * fd.hblocks;
    fd.dbeg = vorn::header_area + vorn::hblock_size * fd.hblocks;

    unsigned char area[vorn::header_area] = {};
    vorn::encode_fildef(fd, area);
    const int h = dosio::create(name.c_str());
    if (h < 0) return false;
    // The zeroed blocks and records come as the engine's own create makes them.
    const bool ok = dosio::pwrite(h, area, sizeof area, 0) == static_cast<long>(sizeof area) &&
                    dosio::append_zeros(h, vorn::header_area,
                                        fd.dbeg - vorn::header_area +
                                            std::int64_t{fd.records} * fd.recsize) == 0;
    // The close stands first in the condition so that the handle is released even after a failed
    // write.
    return dosio::close(h) == 0 && ok;
}

std::vector<std::string> course_numbers(std::size_t n, std::mt19937 &rng,
                                        std::unordered_set<std::string> &taken) {
    static const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uniform_int_distribution<int> len(4, 9), pick(0, 35);
    std::vector<std::string> keys;
    while (keys.size() < n) {
        std::string k(static_cast<std::size_t>(len(rng)), ' ');
        for (char &c : k)
            c = chars[pick(rng)];
        if (taken.insert(k).second) keys.push_back(k);
    }
    return keys;
}

bool write_course_rows(const std::string &path, const std::vector<std::string> &keys,
                       std::mt19937 &rng) {
    std::ofstream out(path, std::ios::binary);
    out << "key,cnum,cname,inst,units,pucost,note,comm,wsonly,qrtamt,qrtwso\r\n";
    std::uniform_int_distribution<int> units(1, 6), cents(1000, 9999);
    for (const auto &k : keys) {
        int u = units(rng);
        double cost = cents(rng) / 100.0;
        // The course name is quoted because it contains a comma. With u = 3 and cost = 20.5 the
        // row carries INSTRUCTOR 21, Y, 36.5, 0.0 and 5.125.
        out << k << ',' << k << ",\"COURSE " << k << ", PART " << u << "\",INSTRUCTOR " << u * 7
            << ',' << u << ',' << cost << ",NOTES ON " << k << ',' << (u % 2 ? 'Y' : 'N') << ','
            << u * cost - 25 << ",0.0," << cost / 4 << "\r\n";
    }
    return static_cast<bool>(out.flush());
}

walk_stats lookup_walks(const std::string &name, const std::vector<std::string> &keys) {
    std::ifstream f(name, std::ios::binary);
    unsigned char head[vorn::fildef_size];
    f.read(reinterpret_cast<char *>(head), sizeof head);
    vorn::fildef fd{};
    vorn::decode_fildef(head, fd);
    std::vector<char> index(static_cast<std::size_t>(fd.hblocks) * vorn::hblock_size);
    f.seekg(vorn::header_area);
    f.read(index.data(), static_cast<std::streamsize>(index.size()));

    walk_stats st;
    // Leaves every figure at 0, hblocks included, and keeps the mean from dividing by zero.
    if (keys.empty()) return st;
    long long total = 0;
    std::vector<bool> home(static_cast<std::size_t>(fd.hblocks));
    for (const std::string &k : keys) {
        const std::int32_t start = vorn::khash(k.c_str(), fd.hblocks);
        home[static_cast<std::size_t>(start)] = true;
        std::int32_t b = start;
        int blocks = 1;
        for (;;) {
            const char *block = index.data() + static_cast<std::size_t>(b) * vorn::hblock_size;
            bool ended = false;
            for (int s = 0; s < fd.kpb && !ended; ++s) {
                const char *slot = block + s * fd.keysize;
                // A walk ends at an unused slot or at the key itself. The comparison includes the
                // terminating NUL, so ABCD does not match ABCDE.
                ended = slot[0] == 0 ||
                        (slot[0] == k[0] && std::strncmp(slot, k.c_str(), fd.keysize) == 0 &&
                         k.size() < static_cast<std::size_t>(fd.keysize));
            }
            if (ended) break;
            if (++b == fd.hblocks) b = 0;
            // Back at the home block, each block has been counted once and the walk stops. With 5
            // blocks, starting at 4 and ending in block 1 counts 3.
            if (b == start) break;
            ++blocks;
        }
        total += blocks;
        if (blocks > st.max) st.max = blocks;
    }
    st.mean = static_cast<double>(total) / static_cast<double>(keys.size());
    st.homes = static_cast<int>(std::count(home.begin(), home.end(), true));
    st.hblocks = fd.hblocks;
    return st;
}

} // namespace bench

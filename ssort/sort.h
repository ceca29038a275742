// External tag sort: short character tags with 32-bit record positions are collected in one
// buffer, each full buffer is sorted and spilled as a block to a sort work file, the blocks are
// merged into a merge work file and the positions are fetched back in ascending tag order. A run
// that fits in the buffer never touches a file.
//
// Calling order: initsort, sort once per tag, merge, fetch until -1, endsort (always, also after
// a failure). Every failure returns -2 with the code of the failed step in `sorterror`:
//   1 no sort buffer          2 sort work file not made    3 block not written whole
//   4 merge work file not made 5 too many blocks to merge  6 sort work file read failed
//   7 merge output not written 8 merge work file read failed
//   9 tag field size out of range, or merge work file not positioned for the fetch
//  10 tag or call refused by sort (tag too long or beginning with 0xFF, no run, earlier failure)
// One run at a time; nothing here is re-entrant.
#pragma once

#include <cstdint>

namespace ssort {

constexpr std::int16_t tpsize = 4;     // record position field of a tag entry
constexpr std::int16_t mcountsize = 2; // count word of a bucket slot
constexpr std::int16_t maxtaglen = 80;
constexpr int namesize = 81; // work file names and fetchtag, terminator included
constexpr std::uint8_t fillbyte = 0xFF;
constexpr int no_file = -1; // sfh and mfh when no work file is open

// Buffer sizes tried by initsort, largest first.
constexpr unsigned sbmaxsize = 51200;
constexpr unsigned sbminsize = 12288;
constexpr unsigned sbstep = 2048;

// Client operations.
std::int16_t initsort(std::int16_t taglength);
std::int16_t sort(const char *ss, std::int32_t srpos);
std::int16_t merge();
std::int16_t initfetch();
std::int32_t fetch();
void endsort();

// Steps of a run; public so that the buffer and file layout can be checked.
std::int16_t sbwrite();
void zerobuf(std::uint8_t *bptr, unsigned count);
std::int16_t bktfill(std::int16_t bnum);
std::int16_t mbwrite(std::uint16_t tagcount);
std::int16_t fbread(std::uint16_t rsize);

// The tag order: a to z taken as capitals, bytes unsigned, a zero byte ends a tag, at most
// `len` bytes compared, a tag that ends first sorts first. <0, 0 or >0.
int tagcmp(const std::uint8_t *a, const std::uint8_t *b, int len);

// Run state.
extern std::int16_t staglen;
extern std::int16_t tagsize;
extern std::uint8_t *sbuf;
extern std::uint16_t sbsize;
extern std::uint16_t bufmax;
extern std::uint8_t *stptr;
extern std::uint8_t *lptr; // position field of the entry in hand, little-endian bytes
extern std::uint16_t bufcount;
extern std::int32_t sortcount;
extern std::int32_t fetchcount;
extern std::int16_t sblocks;
extern std::int16_t sbfflag;
extern std::int32_t sbfptr;
extern int sfh;
extern int mfh;
extern char sortfile[namesize];
extern char mergefile[namesize];
extern char fetchtag[namesize];
extern std::int16_t sorterror;

// Merge and fetch state.
extern std::int16_t buckets;
extern std::uint16_t bktsize; // mcountsize + bktwin * tagsize
extern std::uint16_t bktarea;
extern std::uint8_t *bktptr;
extern std::uint8_t *uptr; // count word of the bucket in hand, little-endian bytes
extern std::uint8_t *mrgbuf;
extern std::uint8_t *mbptr;
extern std::uint16_t mbsize;
extern std::uint16_t mbufmax;
extern std::uint16_t fbsize;
// Entries of a block that a bucket slot holds after its count word: the head and the entries
// read with it in one transfer. 1 when the buffer is tight (the slot is count word and head).
extern std::uint16_t bktwin;
// A tournament tree of the bucket heads (one 16-bit word per bucket), kept in the sort buffer
// between the bucket slots and the merge output when there is room; null means the merge scans
// every head instead.
extern std::uint8_t *heapbuf;

} // namespace ssort

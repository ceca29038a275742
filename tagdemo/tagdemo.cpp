// Sort test program: builds a file of 20-byte records from its own source text, lists it,
// sorts it through the tag sort and lists it again in sorted order.
#include "program_flags/program_flags.h"
#include "console/console.h"
#include "console/keys.h"
#include "dosio/dosio.h"
#include "ssort/sort.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int reclen = 20;
constexpr int linemax = 159; // characters per read of the source text
constexpr char heart = 0x03; // fills a record after its text; a heart on the text screen
const char *const datafile = "TDATA.DAT";
const char *const sourcefile = "TAGDEMO.CPP";

// The source text, read a line at a time as a DOS text stream: CR LF arrives as one line end.
struct text_stream {
    int h = -1;
    unsigned char buf[512];
    long len = 0;
    long at = 0;
    bool failed = false; // a read failed: what came so far is not the whole text

    int next() {
        if (at == len) {
            len = dosio::read(h, buf, sizeof buf);
            at = 0;
            if (len <= 0) {
                failed = failed || len < 0;
                len = 0;
                return -1;
            }
        }
        return buf[at++];
    }
    int peek() {
        int c = next();
        if (c >= 0) --at;
        return c;
    }
    // Up to max - 1 characters, through the line end when it comes in time; false at the end
    // and after a failed read, whose line may be cut short.
    bool gets(char *s, int max) {
        int n = 0;
        while (n < max - 1) {
            int c = next();
            if (c < 0) break;
            if (c == '\r' && peek() == '\n') c = next();
            s[n++] = static_cast<char>(c);
            if (c == '\n') break;
        }
        s[n] = 0;
        return n > 0 && !failed;
    }
};

int fst = -1;    // the data file
text_stream ftd; // the source text

void asorterr() {
    console::print("\n$$$ A SORT ERROR - ERROR CODE = %d $$$\n", ssort::sorterror);
    ssort::endsort();
    std::exit(0);
}

void fail(const char *msg) {
    console::print("%s", msg);
    std::exit(0);
}

void wait_enter() {
    while (console::getch() != console::key::enter) {
    }
}

// A read that fails is no end of the data file: the lists and the sort would be short unseen.
bool read_record(char *line) {
    long got = dosio::read(fst, line, reclen);
    if (got < 0) {
        ssort::endsort();
        fail("\n$$ Error Reading SORT TEST File $$\n");
    }
    if (got != reclen) return false;
    line[reclen] = 0;
    return true;
}

void open_data() {
    fst = dosio::open_readonly(datafile);
    if (fst < 0) fail("$$ Error Opening SORT TEST File $$");
}

// The data file this run began is removed, so that the next run builds it afresh instead of
// taking a partial file for the whole text.
void build_failed() {
    dosio::close(fst);
    dosio::remove(datafile);
    fail("$$ Error Creating SORT TEST File $$");
}

void build_data(char *line, char *sorttag) {
    console::print("Building Sort Test File ...\n\n");
    fst = dosio::create(datafile);
    if (fst < 0) fail("$$ Error Creating SORT TEST File $$");
    ftd.h = dosio::open_readonly(sourcefile);
    if (ftd.h < 0) fail("$$ Error Opening TAGDEMO File $$");
    int itemcount = 0;
    while (ftd.gets(line, linemax + 1)) {
        std::memset(sorttag, heart, 25);
        sorttag[25] = 0;
        const char *p = line;
        while (*p == ' ')
            ++p;
        for (int i = 0; i < reclen && p[i] != 0 && p[i] != '\n'; ++i)
            sorttag[i] = p[i];
        // A record not written whole would shift every later one and the count would lie.
        if (dosio::write(fst, sorttag, reclen) != reclen) build_failed();
        ++itemcount;
    }
    if (ftd.failed) build_failed();
    dosio::close(ftd.h);
    console::print("\n%d Items Were Written\n", itemcount);
}

const char help[] =
    "tagdemo - test of the external tag sort\n"
    "\n"
    "Usage: tagdemo              run it in a terminal of at least 80 x 24\n"
    "       tagdemo --help | --version\n"
    "\n"
    "Builds TDATA.DAT (records of 20 bytes) from the lines of TAGDEMO.CPP when\n"
    "TDATA.DAT is not in the current directory, lists it, sorts it through the tag\n"
    "sort and lists it again in sorted order. Any key starts the test, Esc quits.\n"
    "\n"
    "Files: TAGDEMO.CPP and TDATA.DAT in the current directory (any case of letters).\n"
    "Sort work files go to the directory named by TMP, else TMPDIR or /tmp, and are\n"
    "removed when the sort ends or the program is interrupted.\n";

} // namespace

int main(int argc, char **argv) {
    dosio::ignore_size_limit_signal();
    int status = program_flags::answer_flags(argc, argv, help, TAGDEMO_RELEASE);
    if (status >= 0) return status;
    console::start();
    // dosio removes the sort's work files on SIGINT, SIGTERM and SIGHUP by itself; the console
    // also ends the program on SIGQUIT and SIGABRT, and removes them then through this.
    console::at_signal(dosio::remove_temp_files);

    char line[165];
    char sorttag[31];

    console::clrscr();
    console::print("                 Sort Test Program\n\n");
    console::print("     LISTS ARE DISPLAYED WITH DELAYED SCROLLING\n\n");
    console::print("This Sort Test builds a TEST file from the 'TAGDEMO' source file\n");
    console::print("if the test file (TDATA.DAT) does not exist in the current directory.\n");
    console::print("BE SURE the 'TAGDEMO' file or the 'TDATA.DAT' file exists in\n");
    console::print("the current directory. For test purposes Spaces are being replaced\n");
    console::print("with a %c character to better visualize the sort process.\n", heart);
    console::print("\n\nPRESS ANY KEY TO BEGIN THE TEST -or- <ESC> to quit ...");
    if (console::getch() == console::key::esc) return 0;

    console::clrscr();
    fst = dosio::open_readonly(datafile);
    if (fst < 0) build_data(line, sorttag);
    dosio::close(fst);
    console::print("\n### Press <ENTER> to view UNSORTED LIST ###\n");
    wait_enter();

    open_data();
    while (read_record(line)) {
        console::print("%s\n", line);
        console::delay(70);
    }
    dosio::close(fst);
    console::print("\n>>>> Press <ENTER> to SORT LIST <<<<\n");
    wait_enter();
    console::clrscr();

    open_data();
    console::print("\nSORT IN PROGRESS ...\n");
    if (ssort::initsort(reclen) != ssort::sort_ok) asorterr();
    std::int32_t pos = 0;
    std::int32_t sortcount = 0; // 32 bits: an existing data file may hold more than 32767 records
    while (read_record(line)) {
        if (ssort::sort(line, pos) != ssort::sort_ok) asorterr();
        pos += reclen;
        ++sortcount;
    }
    console::print("SORT COMPLETED - %d Records Passed To Sort\n", static_cast<int>(sortcount));
    console::print("MERGE IN PROGRESS ...\n");
    if (ssort::merge() != ssort::sort_ok) asorterr();
    console::print("MERGE COMPLETED --\n");
    console::print("FETCH IN PROGRESS ...\n");
    console::print("\n>>>> NOW -- Press <ENTER> to view SORTED LIST <<<<\n");
    wait_enter();
    console::clrscr();

    for (;;) {
        std::int32_t at = ssort::fetch();
        if (at == ssort::fetch_end) break;
        if (at < 0) asorterr();
        if (dosio::seek(fst, at) != at) {
            console::print("\n$$ ERROR SEEKING TO RECORD at %ld $$\n", static_cast<long>(at));
            std::exit(0);
        }
        if (read_record(line)) {
            console::print("%s\n", line);
            console::delay(100);
        }
    }
    ssort::endsort();
    dosio::close(fst);
    console::print("***** SORT TEST CONCLUDED *****\n");
    return 0;
}

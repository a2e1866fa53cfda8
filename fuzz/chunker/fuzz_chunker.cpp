// Arbitrary bytes through identification, filter loading, the chunker and text access, one
// road per harness so that each runs thousands of inputs a second (KQFUZZ_ROAD):
//   1  the bytes as a file: identified, then read by their own filter through the chunker;
//   2  the bytes as a script of the scripted test filter (after its first line), through the
//      chunker, so that every output routine, break and restart path is reached;
//   3  the same script through text access.
// Repeat counts of a script are kept small. An input is read from memory, never written to a
// file.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "kq/fiformat.h"
#include "kq/kqchunk.h"
#include "kq/kqfilta.h"
#include "kq/kqtext.h"
#include "kq/kqutil.h"
#include "memfile.h"
#include "sandbox.h"
#include "win/windows.h"

namespace {

struct Setup {
    ViewerSandbox sandbox{nullptr, "kqfuzz"};
    Setup() {
        // The scripted filter beside copies of the real filters, so that identified inputs
        // reach their own reader. Each is held loaded for the whole run: the fuzzer keeps
        // coverage counters inside them, so they must stay mapped when the chunker frees them.
        std::string filters = sandbox.file("filters");
        std::filesystem::create_directories(filters);
        std::error_code ec;
        std::filesystem::copy_file(KQVSTEST_DIR "/KQVSTEST.DLL", filters + "/KQVSTEST.DLL", ec);
        for (auto& e : std::filesystem::directory_iterator(PELLORA_BIN_DIR, ec)) {
            std::string name = e.path().filename().string();
            if (name.rfind("KQVS", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".DLL")
                std::filesystem::copy_file(e.path(), filters + "/" + name, ec);
        }
        for (auto& e : std::filesystem::directory_iterator(filters, ec)) LoadLibrary(e.path().c_str());
        FASetFilterDirectory(filters.c_str());
        _FAINIT(1);
    }
    ~Setup() { _FADEINIT(); }
};

Setup& setup() {
    static Setup s;
    return s;
}

// Repeat counts are cut so that one input costs a millisecond or so, not seconds: at most
// two digits after a repeat mark (the count may follow blanks or a sign, as the filter
// reads it), and no more repeats than keep the script within kScriptRuns command runs in
// all, a line of n commands costing n a run. The paths a long repeat reaches (full chunks,
// grown buffers) are reached by a few lines of 99 too. The filter drops every CR of a line,
// so a CR neither ends a count nor separates its digits. A count whose first digit is cut
// becomes 0 (a single run).
constexpr long kScriptRuns = 1000;

[[maybe_unused]] std::string script(const uint8_t* data, size_t size) {
    std::string out = "KQVSTEST\n";
    long budget = kScriptRuns;
    auto runs = [](long count) { return count > 1 ? count : 1; };
    for (size_t i = 0; i < size;) {
        size_t end = i;
        long commands = 1;
        while (end < size && data[end] != '\n') commands += data[end++] == ';';
        if (commands > 512) commands = 512;  // the filter runs no more of a line
        budget -= commands;
        int digits = -1;  // digits of a count so far; -1 outside a count
        long count = 0;   // the count as kept
        for (; i < end; ++i) {
            char c = static_cast<char>(data[i]);
            if (digits >= 0 && c >= '0' && c <= '9') {
                long more = count * 10 + (c - '0');
                long cost = (runs(more) - runs(count)) * commands;
                if (++digits > 2 || cost > budget) {
                    // A count left with no digit would let the filter take a later number
                    // for it: it reads past blanks to the first digits.
                    if (digits == 1) out += '0';
                    continue;
                }
                budget -= cost;
                count = more;
            } else if (c == '\r') {
                // dropped by the filter
            } else if (digits == 0 && (c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '+' || c == '-')) {
                // still before the count
            } else {
                digits = c == '*' ? 0 : -1;
                count = 0;
            }
            out += c;
        }
        if (i < size) out += '\n', ++i;
    }
    return out;
}

// Bounds of one input's run. A script's read-ahead passes the 50 slots of the chunk cache, so
// its eviction is reached; a file read by its own filter stops sooner, the cache being the
// script road's. A chunk fetch after it rebuilds from a restart state: the first chunks of
// each section and its last ones, whose restart states are the furthest in. Each rebuild and
// each text block runs the filter again, so they are kept few.
[[maybe_unused]] constexpr int kReadAheads = KQFUZZ_ROAD == 1 ? 12 : 60;
constexpr WORD kRebuiltAtEachEnd = 2;
constexpr int kTextBlocks = 16;

[[maybe_unused]] void chunk(IOFILE f, WORD format) {
    WORD result = 0, error = 0;
    HGLOBAL fa = _FAOPEN(f, format, &result, &error);
    if (!fa) return;
    if (_CHINIT(fa)) {
        WORD s = 0, first = 0;
        for (int i = 0; i < kReadAheads && _CHREADAHEAD(fa, &s, &first); ++i) {
        }
        for (WORD sec = 0; sec < CHSectionCount(fa); ++sec) {
            _CHFLUSHCHUNKS(sec, 0xFFFF, fa);
            CHSECTIONINFO* si = _CHLOCKSECTIONINFO(fa, sec);
            WORD n = si ? si->completedChunks : 0;
            for (WORD c = 0; c < n; ++c)
                if (c < kRebuiltAtEachEnd || n - c <= kRebuiltAtEachEnd) _CHGETCHUNK(sec, c, fa);
        }
        _CHDEINIT(fa);
    }
    _FACLOSE(fa);
}

}  // namespace

// libFuzzer's entropic schedule keeps a frequency for each of the tens of thousands of
// features the filters and the chunker give, and updating them costs more than the input's
// own run: the plain schedule is used unless the command line names one. The scripted
// filter's dictionary is used unless the command line names another.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<char*> args;
    static char plain[] = "-entropic=0";
    static std::string dict = "-dict=" KQCHUNK_DICT;
    bool schedule = false, dictionary = false;
    for (int i = 0; i < *argc; ++i) {
        schedule = schedule || std::strncmp((*argv)[i], "-entropic=", 10) == 0;
        dictionary = dictionary || std::strncmp((*argv)[i], "-dict=", 6) == 0;
    }
    args.assign(*argv, *argv + *argc);
    size_t at = *argc > 0 ? 1 : 0;
    if (!schedule) args.insert(args.begin() + at, plain);
    if (!dictionary && std::filesystem::exists(KQCHUNK_DICT)) args.insert(args.begin() + at, dict.data());
    *argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    *argv = args.data();
    return 0;
}

// AddressSanitizer records a stack for every allocation by default, a tenth of the run
// here, where the scripted filter allocates for every command; a found input is run again
// with ASAN_OPTIONS=malloc_context_size=30 for a report with the stacks.
extern "C" const char* __asan_default_options() { return "malloc_context_size=0"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setup();
    static const uint8_t kNone = 0;
    if (!data) data = &kNone, size = 0;
    constexpr bool kAsScript = KQFUZZ_ROAD != 1;
    std::string bytes = kAsScript ? script(data, size) : std::string(reinterpret_cast<const char*>(data), size);
    MemFile mem(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "input.txt");
    if (KQFUZZ_ROAD == 3) {
        HTEXT h = nullptr;
        if (KQVOPENFILEFORTEXT(&h, IOTYPE_REDIRECT, &mem.h, 0) == 0) {
            static BYTE buffer[257];
            DWORD n = 0;
            SHORT r = KQVREADFIRSTBLOCK(h, buffer, sizeof buffer, &n);
            for (int i = 0; r == 0 && i < kTextBlocks; ++i) r = KQVREADNEXTBLOCK(h, buffer, sizeof buffer, &n);
            if (r != TXERR_ABORTED) KQVCLOSEFILEFORTEXT(h);
        }
        return 0;
    }
    IOFILE f = nullptr;
    if (IOOPEN(&f, IOTYPE_REDIRECT, &mem.h, IOF_READ) != 0) return 0;
    // a script is the scripted filter's whatever identification says of it
    WORD format = 9990;
    if (!kAsScript) _FIIDHANDLE(f, &format);
    chunk(f, format);
    f->Close(f);
    return 0;
}

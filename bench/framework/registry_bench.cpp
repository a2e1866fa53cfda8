// Session creation over a valid registry cache (target: under 5 ms for 200 entries), for 50
// to 800 entries: a class and a filter record in turn, each with texts of usual length.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "library.h"
#include "registry.h"
#include "session.h"

namespace {

// Measures session creation when a registry cache already exists. CacheSetup writes an ini file,
// then a binary cache that carries the ini's modification time, and makes their directory the
// framework directory. The order matters, because the stamp is read back from the ini on disk.
// Each iteration creates a session, asks for a first entry and destroys the session again.
VLONG host(VLONG, SHORT, VLONG, VLONG) { return 1; }

// Low byte first: 512 becomes the bytes 00 02.
std::string word(unsigned w) { return std::string{static_cast<char>(w & 0xFF), static_cast<char>(w >> 8)}; }
// A 16-bit length, then the characters without a terminator: "COMP0.DLL" is stored as 09 00 and
// nine bytes. Texts must stay below 65,536 bytes.
std::string counted(const std::string& s) { return word(static_cast<unsigned>(s.size())) + s; }

struct CacheSetup {
    explicit CacheSetup(int entries) {
        char tmpl[] = "/tmp/qvtavlo-regbench.XXXXXX";
        dir = mkdtemp(tmpl);
        std::ofstream(dir + "/qvfilter.ini") << "[Servers]\n";
        struct stat st;
        stat((dir + "/qvfilter.ini").c_str(), &st);
        unsigned long stamp = static_cast<unsigned long>(st.st_mtime);
        // The time goes in as two words, the lower half first. The two names belong to records 0
        // and 2, both class records, so there must be at least three entries.
        std::string bytes = word(512) + word(stamp & 0xFFFF) + word((stamp >> 16) & 0xFFFF) + counted("Class0,Class2");
        for (int i = 0; i < entries; ++i) {
            std::string n = std::to_string(i);
            // Even numbers make class records and odd ones filter records, so 50 entries are 25 of
            // each.
            if (i % 2 == 0) {
                bytes += word(1) + counted("Class" + n) + counted("COMP" + n + ".DLL") + counted("Pictures of kind " + n) +
                         counted(".p" + n + ",.q" + n) + counted("&Picture " + n) + counted("Insert a picture " + n) +
                         counted("CF_DIB,Native " + n) + word(0x40);
            } else {
                bytes += word(2) + counted("Filter" + n) + counted("FLT" + n + ".DLL") + counted("Converter " + n) +
                         counted(".c" + n + ",.d" + n);
            }
        }
        bytes += word(3);
        cache = dir + "/qvvelk.tbl";
        std::ofstream(cache, std::ios::binary) << bytes;
        SetFrameworkDirectory(dir.c_str());
    }
    ~CacheSetup() {
        SetFrameworkDirectory(nullptr);
        std::filesystem::remove_all(dir);
    }
    std::string dir, cache;
};

void SessionOverCache(benchmark::State& st) {
    int entries = static_cast<int>(st.range(0));
    CacheSetup setup(entries);
    for (auto _ : st) {
        ASession* s = VELKREALCREATESESSION(&host, "QVVelk", setup.cache.c_str(), VSF_REGISTRY);
        // The ini lists no servers, so an entry found here shows that the cache was read.
        if (!s || NextEntry(s, nullptr) == nullptr) {
            st.SkipWithError("the cache was not used");
            break;
        }
        VELKREALDESTROYSESSION(s);
    }
    // Counts entries, so the rate reported is entries per second.
    st.SetItemsProcessed(st.iterations() * entries);
}
BENCHMARK(SessionOverCache)->Arg(50)->Arg(200)->Arg(800)->Unit(benchmark::kMicrosecond);

}  // namespace

// Any bytes as a directory update text, given in pieces of varying size. Every record that
// reaches the sink carries a valid location code and zero-terminated fields; the loop ends
// with one of its three results; the engine's answer comes from the record so that -3 and
// failures are reached too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "parser.h"

namespace {

struct Source : qvdirsyn::TextSource {
    const uint8_t* data;
    size_t size, at = 0;
    Source(const uint8_t* d, size_t n) : data(d), size(n) {}
    WORD Read(char* out, WORD want) override {
        size_t step = at < size ? 1 + data[at] % 700 : 0;
        size_t n = std::min({size - at, static_cast<size_t>(want), step});
        memcpy(out, data + at, n);
        at += n;
        return static_cast<WORD>(n);
    }
};

struct Sink : qvdirsyn::RecordSink {
    bool GoOn() override { return true; }
    int Apply(const qvdirsyn::DIRSYNRECORD& r) override {
        if (!qvdirsyn::ValidLocation(r)) abort();
        for (const char* f : {r.Name, r.Chng, r.Locn, r.Pswd, r.Addr, r.Cmts})
            if (!memchr(f, 0, qvdirsyn::kFieldSize)) abort();
        return r.Name[0] == '3' ? -3 : r.Name[0] == 'F' ? -1 : 0;
    }
    void AbortNotice() override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Source src(data, size);
    Sink sink;
    std::string report;
    int r;
    {
        qvdirsyn::RecordReader reader(src, report);
        r = reader.Run(sink);
        if (reader.Applied() > reader.Taken()) abort();
    }
    if (r != 0 && r != -1 && r != -3) abort();
    if (!report.empty() && report.back() != '\n') abort();
    return 0;
}

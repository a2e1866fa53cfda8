// Any bytes as what an import filter gives and as a text file: the first byte picks the
// run. Even: the bytes are token buffers of 2048 (the last one padded) through the text
// writer, with the quick signatures, the text test and the [FILTER] entry parser on them.
// Odd: the bytes are a file read by ascii.flt with options from the second byte, its
// buffers walked by the writer.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core.h"
#include "win/windows.h"

namespace {

struct Ascii {
    OPENIMPORTFILTERPROC open = nullptr;
    GETFILTERTOKENPROC get = nullptr;
    CLOSEIMPORTFILTERPROC close = nullptr;
    Ascii() {
        HINSTANCE h = LoadLibrary(PELLORA_BIN_DIR "/ascii.flt");
        if (WinLoadFailed(h)) std::abort();
        open = WinProcAs<OPENIMPORTFILTERPROC>(GetProcAddress(h, "OpenImportFilter"));
        get = WinProcAs<GETFILTERTOKENPROC>(GetProcAddress(h, "GetFilterToken"));
        close = WinProcAs<CLOSEIMPORTFILTERPROC>(GetProcAddress(h, "CloseImportFilter"));
    }
};

size_t g_written;
qvfilter::TextWriter makeWriter(bool oem, bool ansi) {
    return qvfilter::TextWriter([](const char*, size_t n) { g_written += n; return true; }, oem, ansi);
}

void tokens(const uint8_t* data, size_t size) {
    qvfilter::MatchSignature(data, size);
    qvfilter::PassesTextTest(data, std::min<size_t>(size, QVFILTER_TOKENBUFFER));
    qvfilter::ParseEntry(std::string(reinterpret_cast<const char*>(data), std::min<size_t>(size, 300)));
    auto w = makeWriter(size & 1, size & 2);
    for (size_t at = 0; at < size; at += QVFILTER_TOKENBUFFER) {
        std::vector<uint8_t> buf(QVFILTER_TOKENBUFFER);  // exact size: an over-read is seen
        std::memcpy(buf.data(), data + at, std::min<size_t>(QVFILTER_TOKENBUFFER, size - at));
        w.Walk(buf.data());
    }
    w.Flush();
}

void asciiFile(const uint8_t* data, size_t size) {
    static Ascii a;
    char path[] = "/tmp/fuzzasciiXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return;
    uint8_t flags = size ? data[0] : 0;
    if (size) ++data, --size;
    if (write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    close(fd);
    HGLOBAL buf = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, QVFILTER_TOKENBUFFER + 1);
    auto opts = flags & 1 ? qvfilter::FormatOptions(QVFILTER_FMT_TEXT, qvfilter::kModeT)
                          : qvfilter::TextOptions(flags & 2 ? "ANSI" : "PARA", qvfilter::kModeNone);
    std::memcpy(GlobalLock(buf), opts->data(), opts->size());
    GlobalUnlock(buf);
    HWND owner = nullptr;
    if (a.open(path, &owner, buf) == 0) {
        auto w = makeWriter(false, false);
        for (int i = 0; i < 100000 && a.get() == QVFILTER_TOKENS; ++i) {
            w.Walk(static_cast<const uint8_t*>(GlobalLock(buf)));
            GlobalUnlock(buf);
        }
        w.Flush();
    }
    a.close();
    GlobalFree(buf);
    unlink(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1) asciiFile(data + 1, size - 1);
    else tokens(data + 1, size - 1);
    return 0;
}

// iprun: runs an image engine program as the picture component would. FILE is served
// through the host stream procedures (programs read it with "tiffprocs source"); the
// prepared result is printed, and the rows go to a TIFF file and/or a PNG.
//
//   iprun PROGRAM [--source FILE] [--tiff OUT] [--png OUT] [--histogram] [--info]
//
// Exit status: 0 success, 1 an engine error (its code on standard error), 2 a bad command line.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ivrimage/ipengine.h"
#include "png.h"

namespace {

FILE* g_file = nullptr;
std::string g_sourceName;

LONG openInput(VLONG) {
    if (g_sourceName.empty()) return -1;
    g_file = std::fopen(g_sourceName.c_str(), "rb");
    return g_file ? 1 : -1;
}
LONG openOutput(VLONG) { return -1; }
LONG readStream(VLONG, WORD, void* buf, LONG n) {
    return g_file && n > 0 ? static_cast<LONG>(std::fread(buf, 1, size_t(n), g_file)) : 0;
}
LONG writeStream(VLONG, WORD, const void*, LONG) { return 0; }
LONG seekStream(VLONG, WORD, LONG offset, WORD origin) {
    if (!g_file || std::fseek(g_file, offset, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END) != 0)
        return -1;
    return static_cast<LONG>(std::ftell(g_file));
}
LONG closeStream(VLONG, WORD) {
    if (g_file) std::fclose(g_file);
    g_file = nullptr;
    return 1;
}

IPRESULT g_result;
std::vector<uint8_t> g_pixels;  // top-down, one byte per pixel

int collect(WORD rows, WORD, BYTE* first, WORD) {
    const int w = g_result.width, stride = g_result.stride;
    const bool bilevel = g_result.pixelsPerByte == 8;
    for (int i = 0; i < rows; ++i) {
        // 8-bit rows of a call come bottom-up: the first row delivered is the last in memory.
        const BYTE* row = first + size_t(bilevel ? i : rows - 1 - i) * size_t(stride);
        for (int x = 0; x < w; ++x)
            g_pixels.push_back(bilevel ? ((row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0) : row[x]);
    }
    return 1;
}

int usage() {
    std::fprintf(stderr,
                 "usage: iprun PROGRAM [--source FILE] [--tiff OUT] [--png OUT] [--histogram] [--info]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string program = argv[1], tiffOut, pngOut;
    bool histogram = false, info = false;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--source" || a == "--tiff" || a == "--png") && i + 1 < argc) {
            std::string v = argv[++i];
            (a == "--source" ? g_sourceName : a == "--tiff" ? tiffOut : pngOut) = v;
        } else if (a == "--histogram") {
            histogram = true;
        } else if (a == "--info") {
            info = true;
        } else {
            return usage();
        }
    }
    static const IPSTREAMPROCS procs = {openInput, openOutput, readStream, writeStream, seekStream, closeStream};
    IpCloseSource();
    IpSetStreamProcs(&procs, 0);
    g_result = *IpPrepare(program.c_str());
    const IPRESULT& r = g_result;
    std::printf("IPRESULT error=%u width=%u rows=%u levels=%u width2=%u stride=%u pixelsPerByte=%u rowsPerCallback=%u\n",
                r.error, r.width, r.rows, r.levels, r.width2, r.stride, r.pixelsPerByte, r.rowsPerCallback);
    WORD code = r.error;
    if (!code && info) {
        const IPIMAGEINFO& m = *IpGetImageInfo(0);
        std::printf("IPIMAGEINFO width=%u height=%u bits=%u xres=%u/%u yres=%u/%u\n", m.width, m.height,
                    m.bitsPerSample, m.xResNumerator, m.xResDenominator, m.yResNumerator, m.yResDenominator);
    }
    if (!code && histogram) {
        DWORD bins[256];
        code = IpGetHistogram(bins);
        if (!code) {
            std::printf("histogram");
            for (DWORD b : bins) std::printf(" %u", b);
            std::printf("\n");
        }
    }
    if (!code && (!tiffOut.empty() || !pngOut.empty())) {
        if (histogram) {
            // The histogram pass consumed the prepared run: prepare again.
            IpCloseSource();
            g_result = *IpPrepare(program.c_str());
            code = g_result.error;
        }
        if (!code) code = IpExecute(tiffOut.empty() ? nullptr : tiffOut.c_str(), pngOut.empty() ? nullptr : collect);
        if (!code && !pngOut.empty()) {
            const int rows = g_result.width ? int(g_pixels.size() / g_result.width) : 0;
            if (!WriteGrayPng(pngOut, g_result.width, rows, g_pixels)) {
                std::fprintf(stderr, "iprun: cannot write %s\n", pngOut.c_str());
                IpShutdown();
                return 1;
            }
        }
    }
    IpShutdown();
    if (code) {
        std::fprintf(stderr, "iprun: error %u\n", code);
        return 1;
    }
    return 0;
}

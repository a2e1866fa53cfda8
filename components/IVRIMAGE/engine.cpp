// The engine's operations: the life of the engine, the sticky error, and the runs.
#include <cstring>
#include <new>

#include "engine.h"

namespace ivr {

// Carries a picture program from preparing to executing on one process-wide library object.
// IpPrepare interprets the program, plans the stages and fills the shared result, and IpExecute
// then runs the rows and tears the engine down, so the histogram has to be fetched between the
// two. Errors are sticky: the first one recorded stops the later steps until the next IpPrepare
// clears it. Stream procedures, the random state and the last histogram bins sit in the library
// and outlast each engine.
Library& lib() {
    static Library library;
    return library;
}

void fail(WORD code) {
    Library& L = lib();
    // The first error wins, so failures that merely follow from it cannot replace its code.
    if (L.latch) return;
    L.latch = true;
    L.ok = false;
    L.code = code;
}

int nextRandom() {
    uint32_t& state = lib().random;
    // Unsigned arithmetic wraps modulo 2^32, which the sequence relies on. From the starting state
    // 1 the new state is 2745024, and its upper half gives 41.
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7FFF);
}

namespace {

Engine& createEngine() {
    Library& L = lib();
    if (!L.engine) {
        auto e = std::make_unique<Engine>();
        e->source = e->newStage(kSourceStage);
        e->output = e->newStage(kOutputStage);
        // A fresh chain is just source to output; processing stages are later inserted between
        // them.
        e->source->next = e->output;
        L.engine = std::move(e);
    }
    return *L.engine;
}

void shutdown() {
    Library& L = lib();
    if (!L.engine) return;
    Engine& e = *L.engine;
    // The reset comes last because these calls still use the engine. Afterwards the pointer is
    // null, so a second shutdown returns at once.
    freeRun(e);
    e.clearProcess();
    closeSource(e);
    L.engine.reset();
}

// Runs `body`, turning an exhausted heap into error 26.
template <typename F>
void guarded(F body) {
    try {
        body();
    } catch (const std::bad_alloc&) {
        // If an error is already latched, that one is kept instead of 26.
        fail(IPE_NOMEMORY);
    } catch (const std::length_error&) {
        fail(IPE_NOMEMORY);
    }
}

}  // namespace

}  // namespace ivr

using namespace ivr;

void IpSetStreamProcs(const IPSTREAMPROCS* procs, VLONG context) {
    Library& L = lib();
    // A null pointer clears the table rather than leaving the previous procedures in place.
    L.procs = procs ? *procs : IPSTREAMPROCS{};
    L.context = context;
}

const IPRESULT* IpPrepare(const char* program) {
    Library& L = lib();
    guarded([&] {
        // Reset: a prepared run that was never executed goes, the error clears.
        if (L.engine && L.engine->prepared) freeRun(*L.engine);
        L.ok = true;
        L.latch = false;
        L.code = 0;
        Engine& e = createEngine();
        e.clearProcess();
        e.out.callbackOut = true;
        interpret(e, program);
        if (ok()) plan(e);
        if (ok() && e.src.bits < 2) fail(IPE_BILEVELSOURCE);
        if (ok()) {
            const Stage& out = *e.output;
            const bool bilevel = out.inBits == 1 || e.bilevelOut;
            // Below 1 means automatic: the output ring's size, but no more than the picture's rows
            // and at least 1. A ring of 8 with 5 output rows gives 5.
            if (L.bitmapRows < 1) L.bitmapRows = std::max(1, std::min<int>(out.ringSize, int(std::max<DWORD>(1, out.outRows))));
            const int width = out.inWidth;
            // A negative limit becomes 0 first; cast directly to DWORD it would turn into a huge
            // row count.
            const int rows = static_cast<int>(std::min<DWORD>(out.outRows, DWORD(std::max(0, e.heightLimit))));
            if (width < 1 || rows < 1) {
                fail(IPE_EMPTY);
            } else {
                IPRESULT& r = L.result;
                r.error = 0;
                r.width = r.width2 = static_cast<WORD>(width);
                r.rows = static_cast<WORD>(rows);
                r.levels = bilevel ? 2 : 256;
                // Bilevel rows are padded to 2 bytes and gray rows to 4, so a width of 101 gives
                // 14 or 104. IpExecute repeats this formula for its buffer, and the two must
                // agree.
                r.stride = static_cast<WORD>(bilevel ? (width + 15) / 16 * 2 : (width + 3) / 4 * 4);
                r.pixelsPerByte = bilevel ? 8 : 1;
                r.rowsPerCallback = static_cast<WORD>(L.bitmapRows);
                e.programRan = true;
            }
        }
    });
    if (!ok()) {
        const WORD code = L.code;
        shutdown();
        L.code = code;  // tearing down records nothing over the program's error
        L.result = IPRESULT{};
        L.result.error = code;
    }
    return &L.result;
}

WORD IpExecute(const char* tiffName, IPROWCALLBACK callback) {
    Library& L = lib();
    if (!ok()) return L.code;
    if (!L.engine || !L.engine->prepared) return IPE_NOTPREPARED;
    Engine& e = *L.engine;
    guarded([&] {
        OutputParams& o = e.out;
        o.tiffOut = tiffName != nullptr;
        if (tiffName) {
            if (std::strlen(tiffName) > kNameMax) {
                fail(IPE_CREATE);
                return;
            }
            o.tiffName = tiffName;
        }
        o.callbackOut = callback != nullptr;
        o.callback = callback;
        if (callback) {
            const Stage& out = *e.output;
            const bool bilevel = out.inBits == 1 || e.bilevelOut;
            const int width = out.inWidth;
            o.stride = bilevel ? (width + 15) / 16 * 2 : (width + 3) / 4 * 4;
            o.cbBuffer.assign(size_t(L.result.rowsPerCallback) * size_t(o.stride), 0);
        }
        // With neither a file name nor a callback nothing runs, but the engine is still shut down
        // below.
        if (o.tiffOut || o.callbackOut) run(e);
    });
    e.out.cbBuffer = std::vector<uint8_t>();
    // The bins must be copied before the shutdown destroys the engine; `e` dangles after it.
    L.lastBins = e.histogram.bins;
    shutdown();
    return L.code;
}

WORD IpGetHistogram(DWORD bins[256]) {
    Library& L = lib();
    if (!ok()) return L.code;
    if (!L.engine || !L.engine->programRan) return IPE_NOPROGRAM;
    Engine& e = *L.engine;
    guarded([&] {
        if (e.histogramWanted) {
            // A pass that only samples the source: no output, no processing stages.
            const bool tiff = e.out.tiffOut, cb = e.out.callbackOut;
            Stage* chain = e.source->next;
            e.out.tiffOut = e.out.callbackOut = false;
            e.source->next = e.output;
            plan(e, false);
            if (ok()) run(e);
            // Restores the real chain and outputs. An exception skips this, but it also records an
            // error, and the shutdown below then discards the engine.
            e.source->next = chain;
            e.out.tiffOut = tiff;
            e.out.callbackOut = cb;
        }
        if (e.histogram.stale) e.histogram.finalise();
        std::memcpy(bins, e.histogram.bins.data(), sizeof(DWORD) * 256);
    });
    const WORD code = L.code;
    if (!ok()) shutdown();
    return code;
}

const IPIMAGEINFO* IpGetImageInfo(WORD) {
    Library& L = lib();
    L.info = IPIMAGEINFO{};
    if (L.engine && L.engine->sourceOpen && L.engine->src.tiff) {
        const TiffImage& m = L.engine->src.tiff->image();
        IPIMAGEINFO& i = L.info;
        i.width = static_cast<WORD>(m.width);
        i.height = static_cast<WORD>(m.height);
        i.bitsPerSample = m.bitsPerSample;
        i.xResNumerator = m.xResNum;
        i.xResDenominator = m.xResDen;
        i.yResNumerator = m.yResNum;
        i.yResDenominator = m.yResDen;
        // Unit 3 is the centimetre in TIFF. Scaling by 254/100 gives dots per inch: 100/1 becomes
        // 25400/100, which is 254.
        if (m.resolutionUnit == 3) {
            i.xResNumerator *= 254;
            i.xResDenominator *= 100;
            i.yResNumerator *= 254;
            i.yResDenominator *= 100;
        }
    }
    return &L.info;
}

void IpCloseSource() {
    Library& L = lib();
    if (!L.engine) return;
    closeSource(*L.engine);
    // Makes IpGetHistogram answer IPE_NOPROGRAM until a program is prepared again.
    L.engine->programRan = false;
}

void IpShutdown() { shutdown(); }

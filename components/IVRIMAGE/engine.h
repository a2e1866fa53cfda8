// Engine state: the stages of the row pipeline, the run settings, the sticky error, and what
// the library keeps for its whole life (macros, host stream procedures, the random sequence).
//
// A picture flows as rows through a chain of stages: the source (the cropped TIFF), the
// processing stages, the output (callback or TIFF). Each stage but the source owns a ring of
// row buffers that the stage before it fills; a stage processes the rows valid in its ring,
// appends its results to the next stage's ring and keeps only the rows its kernel still
// needs, moved to the ring's front by swapping pointers. No stage holds more than its
// kernel's context and one band.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ivrimage/ipengine.h"
#include "tiffread.h"
#include "tiffwrite.h"

namespace ivr {

// ---- Stage types --------------------------------------------------------------------------
enum StageType : WORD {
    kSourceStage = 0,
    kOutputStage = 1,
    kConvolveStage = 2,
    kDiffuseStage = 4,    // error diffusion
    kThresholdStage = 7,
    kScreenStage = 9,
    kResizeStage = 11,
};

constexpr size_t kNameMax = 119;  // characters of a token, a file name
constexpr int kRowSpare = 16;     // bytes after every row buffer's row

// ---- Parameter blocks ---------------------------------------------------------------------
struct SourceParams {
    std::string fileName;
    int cropX = 0, cropY = 0, cropW = 0, cropH = 0;
    int hFactor = 1, vFactor = 1, hShift = 0, vShift = 0;
    DWORD curRow = 0;
    DWORD imageW = 0, imageH = 0;
    std::unique_ptr<TiffReader> tiff;
    WORD bits = 8;
    int black = 0, white = 255;
    DWORD xNum = 300, xDen = 1, yNum = 300, yDen = 1;
    WORD resUnit = 2;
    int kind = 0;           // 0 FILE, 1 TIFFPROCS, 2 FILTERPROCS
    int rowsPerBand = 4;
    std::vector<uint8_t> unpacked, reduceBuf;
};

struct OutputParams {
    double xRes = 300, yRes = 300;
    bool tiffOut = false;
    std::string tiffName;
    int tiffRowsPerStrip = 0;  // MAX_ROWS TIFF_OUT; below 1 automatic
    bool callbackOut = false;
    IPROWCALLBACK callback = nullptr;
    int stride = 0, width = 0, rows = 0;
    std::vector<uint8_t> pack;
    std::vector<uint8_t> cbBuffer;
    int cbFilled = 0;
    DWORD delivered = 0;
    WORD bits = 8;
    std::unique_ptr<TiffWriter> writer;
};

struct ConvolveParams {
    int rows = 3, cols = 3;
    std::array<int16_t, 49> weights{};
    int divisor = 1;
    WORD strength = 257, strength2 = 257;
    int kind = 1;  // 1 general, 2-6 the fast 3 x 3 kinds
};

struct DiffuseParams {
    int levels = 2;
    bool bilevel = true;
    bool blueNoise = false;
    double amplitude = 0.5;
    bool precise = false;             // 16-bit mode over the tone table
    std::vector<uint8_t> levelValues;  // level k's value
    // Run state.
    std::array<uint8_t, 256> quant{};
    std::vector<std::array<uint16_t, 4>> weights;
    size_t weightIndex = 0;
    DWORD rowsDone = 0;
    std::vector<WORD> tone;           // the 16-bit tone table taken at definition
    std::vector<int32_t> err[2];
    std::vector<uint8_t> bytes;       // a bilevel row before packing
};

struct ScreenParams {
    int cols = 0, rows = 0, mode = 0, factor = 1;
    std::vector<int16_t> matrix;        // row-major
    std::vector<int> orderRow, orderCol;  // cell position of each order number
    std::vector<uint8_t> pattern;       // 17 x 17 x 4 bytes for the 4 x 4 bilevel case
};

struct ResizeParams {
    int srcW = 0, srcH = 0, dstW = 0, dstH = 0;
    int rowW = 0;  // bytes of each input row as planned (srcW, or less after a later crop)
    double scale = 1;
    int rowsWindow = 5;
    DWORD rowsDone = 0;
    long acc = 0;
    int skipped = 0;  // input rows skipped just before
    std::vector<uint8_t> prev;  // the last skipped input row
    std::vector<uint8_t> work;
    std::vector<uint8_t> wide;  // a narrower input row, its last byte repeated out to srcW
};

// ---- Stage --------------------------------------------------------------------------------
struct Stage {
    StageType type = kSourceStage;
    int kernelW = 1, kernelH = 1;
    int left = 0, right = 0, top = 0, bottom = 0;
    int xOffset = 0, yOffset = 0;
    int inWidth = 0, outWidth = 0;
    size_t rowSize = 0;    // bytes of each ring buffer
    DWORD outRows = 0;     // output rows of the whole picture
    int carried = 0;       // rows kept for the next band
    int ringSize = 0;      // planned slots
    std::vector<uint8_t*> ring;                    // slot -> row buffer (null until written)
    std::vector<std::unique_ptr<uint8_t[]>> pool;  // the buffers the ring points into
    int valid = 0;         // rows 0 .. valid - 1 of the ring are filled
    Stage* next = nullptr;
    std::unique_ptr<std::array<uint8_t, 256>> lookup;
    std::string sideName;
    std::unique_ptr<TiffWriter> side;
    int inBits = 8, outBits = 8;

    std::unique_ptr<ConvolveParams> convolve;
    std::unique_ptr<DiffuseParams> diffuse;
    std::unique_ptr<ScreenParams> screen;
    std::unique_ptr<ResizeParams> resize;
    int threshold = 127;

    // Appends a row to this stage's ring and answers its buffer (zeroed the first time).
    uint8_t* appendRow();
    // Keeps the last n valid rows, moved to the ring's front.
    void keepLast(int n);
    void freeRing();
};

// ---- Engine -------------------------------------------------------------------------------
struct Histogram {
    std::array<DWORD, 256> bins{};
    DWORD total = 0, largest = 0;
    int first = 0, last = 0;
    bool stale = false;
    void clear() { *this = Histogram(); }
    void finalise();
};

struct Engine {
    std::vector<std::unique_ptr<Stage>> stages;  // owns every stage
    Stage* source = nullptr;
    Stage* output = nullptr;
    SourceParams src;
    OutputParams out;

    // Run settings.
    int cellFactor = 1;
    std::vector<uint8_t> corrLevels;  // CORRECTION levels; empty = none
    bool resizeRequested = false;
    int resizeW = 0, resizeH = 0;
    bool bilevelOut = false;          // a bilevel halftone was defined
    bool resizePresent = false;
    std::vector<WORD> tone16;         // empty = none
    WORD tiffCompression = 1, tiffPredictor = 1;
    int passRows = -1;
    int heightLimit = 0;

    Histogram histogram;
    bool histogramWanted = false;
    DWORD histogramStep = 1;

    bool prepared = false;
    bool programRan = false;
    bool sourceOpen = false;

    Stage* newStage(StageType type);
    // Inserts before the output stage (resize: after the source); 0 or IPE_NOTONCHAIN.
    WORD insert(Stage* s);
    void clearProcess();
};

// Library-wide state: lives from the library's start to its end.
struct Library {
    struct Macro {
        std::string name, body;
    };
    std::vector<Macro> macros;
    IPSTREAMPROCS procs{};
    VLONG context = 0;
    int bitmapRows = 0;  // MAX_ROWS BITMAP; below 1 automatic
    uint32_t random = 1;
    std::array<DWORD, 256> lastBins{};
    // The sticky error.
    bool ok = true, latch = false;
    WORD code = 0;
    std::unique_ptr<Engine> engine;
    IPRESULT result{};
    IPIMAGEINFO info{};
};

Library& lib();
// Records an error unless one is latched.
void fail(WORD code);
inline bool ok() { return lib().ok; }
// The C library's generator: 0-32767, never reseeded.
int nextRandom();

// ---- Pieces of the engine ------------------------------------------------------------------
// Interprets a program (the language, macros, CMD, the keyword operators).
void interpret(Engine& e, const char* text);
// Opens the source named by SOURCE (or reopens it when the pipeline starts).
WORD openSource(Engine& e);
void closeSource(Engine& e);
// Plans the pipeline: row counts, widths, rings, stage initialisation, side outputs.
void plan(Engine& e, bool sideOutputs = true);
// Runs the band loop over the crop.
void run(Engine& e);
void freeRun(Engine& e);

// Stage processing, one call per band: consumes the valid rows, appends to next's ring and
// keeps what the kernel still needs.
void processConvolve(Stage& s);
void processResize(Engine& e, Stage& s);
void processThreshold(Stage& s);
void processDiffuse(Stage& s);
void processScreen(Stage& s);
void initDiffuse(Engine& e, Stage& s);
void initScreen(Stage& s);

// Operators (keywords with their own Parts of logic), taking their words from the stack.
class Words;
void opLookup(Engine& e, Words& w);
void opCorrection(Engine& e, Words& w);
void opConvolve(Engine& e, Words& w);
void opSmooth(Engine& e, Words& w);
void opEdgeEnhance(Engine& e, Words& w);
void opResize(Engine& e, Words& w);
void opHalftone(Engine& e, Words& w);

// The value stack as operators see it: the word written last comes first.
class Words {
public:
    struct Word {
        std::string text;
        bool cut = false;  // longer than a token may be
    };
    std::vector<Word> stack;
    size_t size() const { return stack.size(); }
    bool empty() const { return stack.empty(); }
    const Word& top() const { return stack.back(); }
    // Each answers false (and records 27) when no word is left.
    bool pop(Word& w);
    bool popInt(int& v);  // a 16-bit value, as atoi converts
    bool popReal(double& v);
};

// Packs n bytes (non-zero = 1) into bits, most significant bit first.
void packBits(const uint8_t* bytes, int n, uint8_t* out);

// Case-insensitive (a-z only) whole-word comparison.
bool sameWord(const std::string& a, const char* b);

}  // namespace ivr

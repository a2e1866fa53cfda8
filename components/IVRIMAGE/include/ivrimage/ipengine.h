// The image engine of IVRIMAGE: programs in the command language IPSCRIPT turn a gray TIFF
// picture into rows for a row callback or a TIFF file.
//
// There is one engine per loaded library; one program runs at a time and nothing here is
// re-entrant (a row callback must not call back into the engine). Errors are sticky: the
// first error of a run is kept and returned by every operation until the next IpPrepare.
//
// Every run, in this order: IpCloseSource, IpSetStreamProcs, IpPrepare, then one of
// IpExecute, IpGetHistogram or IpGetImageInfo; IpShutdown when the picture goes away.
#pragma once

#include "velk/toolclass.h"
#include "win/types.h"

// ---- Records ------------------------------------------------------------------------------
// What IpPrepare planned (eight words). On error every word but the code is 0.
struct IPRESULT {
    WORD error;
    WORD width;          // output pixels per row
    WORD rows;           // output rows, cut to the CROP_OUTPUT height
    WORD levels;         // 2 for 1-bit output, 256 for 8-bit
    WORD width2;         // the width again
    WORD stride;         // bytes per callback row: 1-bit (w + 15) / 16 x 2, 8-bit (w + 3) / 4 x 4
    WORD pixelsPerByte;  // 8 or 1
    WORD rowsPerCallback;
};

// The open source's picture (twelve words); resolutions are per inch.
struct IPIMAGEINFO {
    WORD zero;
    WORD width;
    WORD height;
    WORD bitsPerSample;
    DWORD xResNumerator;
    DWORD xResDenominator;
    DWORD yResNumerator;
    DWORD yResDenominator;
};

// The host's stream procedures in service order (open input, open output, read, write,
// seek, close); a TIFFPROCS source reads through them.
struct IPSTREAMPROCS {
    VsvOpenInputProc openInput;
    VsvOpenOutputProc openOutput;
    VsvReadProc read;
    VsvWriteProc write;
    VsvSeekProc seek;
    VsvCloseStreamProc close;
};

// Row callback: `rows` rows from `firstRow` on; nonzero to go on, 0 to stop (error 53).
// 1-bit rows come top-down; 8-bit rows bottom-up, `firstRow` at the lowest address.
using IPROWCALLBACK = int (*)(WORD rows, WORD one, BYTE* firstRow, WORD error);

// ---- Error codes --------------------------------------------------------------------------
enum : WORD {
    IPE_OK = 0,
    IPE_STAGETYPE = 1,      // unknown stage type in the pipeline
    IPE_NOTONCHAIN = 3,     // the output stage is not on the chain when a stage is inserted
    IPE_TIFFLAYOUT = 4,     // TIFF layout not supported or its counts do not hold together
    IPE_KERNEL = 6,         // CONVOLVE kernel outside 1-7 rows or columns
    IPE_CORRWORDS = 7,      // CORRECTION with fewer than 2n words
    IPE_SOURCEOPEN = 10,    // the TIFF source could not be opened (after the detailed code)
    IPE_CMDSIZE = 12,       // CMD file of 32766 bytes or more
    IPE_NOTTIFF = 19,       // not a TIFF file
    IPE_NOMEMORY = 26,
    IPE_WORDS = 27,         // missing word, or a word not in the expected list
    IPE_PLAN = 32,          // the pipeline could not be planned
    IPE_CMDSHORT = 33,      // CMD file read short
    IPE_LINEARWORDS = 35,   // LOOKUP LINEAR with fewer words than its points need
    IPE_BILEVELSOURCE = 36, // 1-bit source
    IPE_DEPTH = 37,         // bits per sample above 8
    IPE_CORRCOUNT = 38,     // CORRECTION count of 66 or more, or equal end levels
    IPE_LINEARSEGS = 42,    // LOOKUP LINEAR with more than 63 segments
    IPE_CMDINCLUDE = 43,    // CMD file could not be included
    IPE_MACROEND = 44,      // macro body without '}'
    IPE_MACRONAME = 46,     // macro definition without a name
    IPE_RESIZE = 47,        // RESIZE below 1, or a reduction of 128 or more
    IPE_NOTPREPARED = 51,   // IpExecute with nothing prepared
    IPE_NOPROGRAM = 52,     // IpGetHistogram before any program ran
    IPE_STOPPED = 53,       // the row callback asked to stop
    IPE_RING = 54,          // row ring out of step
    IPE_SEEK = 56,          // TIFF seek failed
    IPE_LOOKUPBILEVEL = 57, // LOOKUP after a bilevel halftone
    IPE_LZW = 59,           // LZW data corrupt
    IPE_PREDICTOR = 61,     // predictor 2 with bits per sample other than 4 or 8
    IPE_EMPTY = 62,         // the planned output is empty
    IPE_CREATE = 201,       // the output TIFF could not be created
    IPE_OPEN = 202,         // a file could not be opened (CMD file or TIFF file)
    IPE_READ = 203,         // TIFF read failed, or the source could not be reopened
    IPE_WRITE = 207,        // writing the output TIFF failed
};

// ---- Engine operations --------------------------------------------------------------------
void IpSetStreamProcs(const IPSTREAMPROCS* procs, VLONG context);
// Interprets and plans a program; the record is the engine's and valid until the next call.
const IPRESULT* IpPrepare(const char* program);
// Runs the prepared program into a TIFF file (name, or NULL) and/or the row callback.
WORD IpExecute(const char* tiffName, IPROWCALLBACK callback);
// The source's 256-bin histogram, with a histogram-only pass when it is still wanted.
WORD IpGetHistogram(DWORD bins[256]);
const IPIMAGEINFO* IpGetImageInfo(WORD unused);
void IpCloseSource();
void IpShutdown();

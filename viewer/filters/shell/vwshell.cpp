// The filter shell's routines.
#include "vwshell.h"

#include <cstdlib>

namespace {

// Stores the low byte first, one byte at a time, so out needs no alignment: 440 (0x01B8) becomes
// B8 01.
void put16(void* out, WORD v) {
    BYTE* p = static_cast<BYTE*>(out);
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
}

// room includes the closing zero and must be at least 1. With room 12, a 15-character text is cut
// to 11 characters and a zero; a null text gives an empty string.
void copyText(void* out, const char* text, size_t room) {
    size_t n = text ? std::strlen(text) : 0;
    if (n >= room) n = room - 1;
    if (n) std::memcpy(out, text, n);
    static_cast<char*>(out)[n] = 0;
}

// Works on a copy of at most 19 characters, skips blanks, takes one sign, then digits up to the
// first other character. The result is clamped to low..high, so "40000" read as a SHORT gives
// 32767.
LONG textToNumber(const char* text, LONG low, LONG high) {
    char buffer[20];
    size_t n = 0;
    while (text && n < 19 && text[n]) {
        buffer[n] = text[n];
        ++n;
    }
    buffer[n] = 0;
    const char* p = buffer;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p++ - '0');
        // Once past the LONG range the value is pinned at 0x80000000, so further digits cannot
        // overflow v. Negated, that is exactly the lowest LONG; positive, the clamp below brings
        // it to the limit.
        if (v > 0x7FFFFFFFLL) v = 0x80000000LL;
    }
    if (negative) v = -v;
    if (v < low) v = low;
    if (v > high) v = high;
    return static_cast<LONG>(v);
}

}  // namespace

SHORT VWTextToShort(const char* text) { return static_cast<SHORT>(textToNumber(text, -32768, 32767)); }
LONG VWTextToLong(const char* text) { return textToNumber(text, -0x7FFFFFFF - 1, 0x7FFFFFFF); }

extern "C" {

// The address of this routine is the mark of an unset slot: VWOut and VWOutSet compare against it,
// so unset slots must hold it rather than null.
WORD VWEmptyRoutine() { return 0; }

// The open information starts out as the format table's first entry says (kind letter,
// name); the reader adds its character set and may change the rest.
static SHORT VWSTREAMOPEN(FIREADER reader, WORD formatId, LPCSTR name, VWOPENINFO* info, VWBLOCK block) {
    // Without info, or with an empty format table, nothing is prefilled and the reader gets info
    // as the caller left it.
    if (info && g_vwReader.formatCount) {
        std::memset(info, 0, sizeof *info);
        info->fileKind = static_cast<BYTE>(g_vwReader.formats[0].kind);
        copyText(info->formatName, g_vwReader.formats[0].name, sizeof info->formatName);
    }
    return g_vwReader.open(reader, formatId, name, info, block);
}
static SHORT VWSTREAMSECTION(FIREADER reader, VWBLOCK block) { return g_vwReader.section(reader, block); }
static SHORT VWSTREAMREAD(FIREADER reader, VWBLOCK block) { return g_vwReader.read(reader, block); }

// Keeps the position in bytes 0-3 of the block, so it travels with the save data only if saveSize
// covers them. Call it before VWGETDATA, or the copy carries an older position.
SHORT VWSTREAMTELL(FIREADER reader, VWBLOCK block) {
    VWSetSavedPosition(block, FIRDTELL(reader));
    return 0;
}

SHORT VWSTREAMSEEK(FIREADER reader, VWBLOCK block) {
    FIRDSEEK(reader, static_cast<LONG>(VWSavedPosition(block)), 0);
    return 0;
}

// The null test is made here at call time, so the routine table and the export table can both hold
// this one address, whether or not the reader brings its own tell.
static SHORT tellRoutine(FIREADER reader, VWBLOCK block) {
    return g_vwReader.tell ? g_vwReader.tell(reader, block) : VWSTREAMTELL(reader, block);
}
static SHORT seekRoutine(FIREADER reader, VWBLOCK block) {
    return g_vwReader.seek ? g_vwReader.seek(reader, block) : VWSTREAMSEEK(reader, block);
}

// Answers 1 when the item is known and 0 with out untouched when it is not. out must have room for
// the item: 2 bytes for a number, 2 per format for the ids, 12 and 10 for date and time.
static WORD VWGETINFO(void* out, WORD item, VWBLOCK) {
    const VWREADER& r = g_vwReader;
    switch (item) {
        case VWINFO_SAVESIZE: put16(out, r.saveSize); return 1;
        case VWINFO_STATESIZE: put16(out, r.stateSize); return 1;
        case VWINFO_REVISION: put16(out, r.revision); return 1;
        case VWINFO_SPECLEVEL: put16(out, 400); return 1;
        case VWINFO_FILTERLEVEL: put16(out, 440); return 1;
        case VWINFO_IDCOUNT: put16(out, r.formatCount); return 1;
        case VWINFO_IDS:
            for (WORD i = 0; i < r.formatCount; ++i) put16(static_cast<BYTE*>(out) + 2 * i, r.formats[i].id);
            return 1;
        case VWINFO_DATE: copyText(out, r.buildDate, 12); return 1;
        case VWINFO_TIME: copyText(out, r.buildTime, 10); return 1;
        case VWINFO_USERSIZE: put16(out, r.userSize); return 1;
        case VWINFO_SECTIONSIZE: put16(out, r.sectionSize); return 1;
        case VWINFO_MAGIC: {
            BYTE* p = static_cast<BYTE*>(out);
            p[0] = 0x78; p[1] = 0x56; p[2] = 0x34; p[3] = 0x12;
            return 1;
        }
        default: return 0;
    }
}

// Only the first saveSize bytes travel. State behind them keeps its present value after VWSETDATA,
// so a reader must keep whatever a restart depends on inside the save data.
static void VWGETDATA(void* destination, VWBLOCK block) { std::memcpy(destination, block, g_vwReader.saveSize); }
static void VWSETDATA(const void* source, VWBLOCK block) { std::memcpy(block, source, g_vwReader.saveSize); }

static void VWGETSECTIONDATA(void* destination, VWBLOCK block) {
    std::memcpy(destination, static_cast<BYTE*>(block) + g_vwReader.sectionOffset, g_vwReader.sectionSize);
}
static void VWSETSECTIONDATA(const void* source, VWBLOCK block) {
    std::memcpy(static_cast<BYTE*>(block) + g_vwReader.sectionOffset, source, g_vwReader.sectionSize);
}

// Resets the output slots as well as creating the reader, so routines have to be set after this
// call; the two user values are left alone.
static void VWLOCALUP(IOFILE file, FIREADER* readerOut, VWBLOCK block) {
    *readerOut = FIRDCREATE(file);
    VWSHELLTAIL* t = VWTail(block);
    for (auto& s : t->slots) s = reinterpret_cast<SOPROC>(&VWEmptyRoutine);
}

// Ends the reader and passes on the file that FIRDDESTROY gives back; a null reader yields a null
// file.
static void VWLOCALDOWN(FIREADER reader, IOFILE* fileOut, VWBLOCK) {
    IOFILE f = reader ? FIRDDESTROY(reader) : nullptr;
    if (fileOut) *fileOut = f;
}

static VWBLOCK VWALLOCPROC() {
    // LPTR zero-fills, which gives the reader its cleared state. The tail starts at the next
    // multiple of 16: a stateSize of 100 puts it at 112.
    HLOCAL h = LocalAlloc(LPTR, static_cast<UINT>(VWTailOffset() + sizeof(VWSHELLTAIL)));
    if (!h) return nullptr;
    VWBLOCK b = LocalLock(h);
    VWSHELLTAIL* t = VWTail(b);
    // The zero fill leaves null slots, which VWOut would call, so each one gets the empty routine.
    for (auto& s : t->slots) s = reinterpret_cast<SOPROC>(&VWEmptyRoutine);
    return b;
}

static void VWFREEPROC(VWBLOCK block) {
    if (!block) return;
    if (HLOCAL h = LocalHandle(block)) {
        LocalUnlock(h);
        LocalFree(h);
    }
}

// VWOut appends these two values to the arguments of each output routine, so they must be set
// before the reader writes anything.
static void VWSETUSER(SOUSER user1, SOUSER user2, VWBLOCK block) {
    VWTail(block)->user1 = user1;
    VWTail(block)->user2 = user2;
}

// Numbers outside 1..SORTN_COUNT are ignored, and a null routine clears the slot. VWSlotOf picks
// the index: 13 goes to slot 12, 14 to slot 15, 17 to slot 16.
static void VWSETSORTN(WORD number, SOPROC routine, VWBLOCK block) {
    if (number < 1 || number > SORTN_COUNT) return;
    VWTail(block)->slots[VWSlotOf(number)] = routine ? routine : reinterpret_cast<SOPROC>(&VWEmptyRoutine);
}

// The optional reader routines are wrapped so that a null one does nothing, or answers 0, and
// callers need no test of their own.
static void VWSTREAMCLOSE(FIREADER reader, VWBLOCK block) {
    if (g_vwReader.close) g_vwReader.close(reader, block);
}

static SHORT VWSTREAMREADRECORD(FIREADER reader, DWORD position, VWBLOCK block) {
    return g_vwReader.readRecord ? g_vwReader.readRecord(reader, position, block) : 0;
}

static SHORT VWDOSPECIAL(FIREADER reader, DWORD a, DWORD b, DWORD c, DWORD d, DWORD e, VWBLOCK block) {
    return g_vwReader.special ? g_vwReader.special(reader, a, b, c, d, e, block) : 0;
}

// The first 18 entries are written whatever count says, so table must have room for them.
// DoSpecial is the 19th and stays untouched when count is 18 or less.
void VWGETRTNS(VWRTNS* table, WORD count) {
    table->StreamOpen = VWSTREAMOPEN;
    table->StreamSection = VWSTREAMSECTION;
    table->StreamRead = VWSTREAMREAD;
    table->StreamTell = tellRoutine;
    table->StreamSeek = seekRoutine;
    table->GetInfo = VWGETINFO;
    table->GetData = VWGETDATA;
    table->SetData = VWSETDATA;
    table->LocalUp = VWLOCALUP;
    table->LocalDown = VWLOCALDOWN;
    table->AllocProc = VWALLOCPROC;
    table->FreeProc = VWFREEPROC;
    table->SetUser = VWSETUSER;
    table->SetSortN = VWSETSORTN;
    table->StreamClose = VWSTREAMCLOSE;
    // Null entries tell the caller that there is no section data; the chunker tests them before it
    // calls.
    table->GetSectionData = g_vwReader.sectionSize ? VWGETSECTIONDATA : nullptr;
    table->SetSectionData = g_vwReader.sectionSize ? VWSETSECTIONDATA : nullptr;
    table->StreamReadRecord = VWSTREAMREADRECORD;
    if (count > 18) table->DoSpecial = VWDOSPECIAL;
}

}  // extern "C"

// The seek and tell names lead to the wrappers, so a lookup by name also reaches a reader's own
// routines. The length 20 is repeated in the header and must change with the table.
const WinExport kVwShellExports[20] = {
    {80, "VWGETRTNS", WIN_PROC(VWGETRTNS)},
    {81, "VWSTREAMOPEN", WIN_PROC(VWSTREAMOPEN)},
    {82, "VWSTREAMSEEK", WIN_PROC(seekRoutine)},
    {83, "VWSTREAMTELL", WIN_PROC(tellRoutine)},
    {84, "VWSTREAMREAD", WIN_PROC(VWSTREAMREAD)},
    {91, "VWALLOCPROC", WIN_PROC(VWALLOCPROC)},
    {92, "VWFREEPROC", WIN_PROC(VWFREEPROC)},
    {93, "VWGETINFO", WIN_PROC(VWGETINFO)},
    {94, "VWGETDATA", WIN_PROC(VWGETDATA)},
    {95, "VWSETDATA", WIN_PROC(VWSETDATA)},
    {96, "VWLOCALUP", WIN_PROC(VWLOCALUP)},
    {97, "VWLOCALDOWN", WIN_PROC(VWLOCALDOWN)},
    {98, "VWSETSORTN", WIN_PROC(VWSETSORTN)},
    {99, "VWSETUSER", WIN_PROC(VWSETUSER)},
    {100, "VWSTREAMSECTION", WIN_PROC(VWSTREAMSECTION)},
    {101, "VWSTREAMCLOSE", WIN_PROC(VWSTREAMCLOSE)},
    {102, "VWGETSECTIONDATA", WIN_PROC(VWGETSECTIONDATA)},
    {103, "VWSETSECTIONDATA", WIN_PROC(VWSETSECTIONDATA)},
    {104, "VWSTREAMREADRECORD", WIN_PROC(VWSTREAMREADRECORD)},
    {105, "VWDOSPECIAL", WIN_PROC(VWDOSPECIAL)},
};

int VWShellLibMain(HINSTANCE, WORD, WORD, LPSTR) { return 1; }
int VWShellWep(int) { return 1; }

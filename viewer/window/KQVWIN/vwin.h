// KQVWIN internals: the view instance and the library-wide state shared by every view.
#pragma once

#include <string>
#include <vector>

#include "bytes/le.h"
#include "kq/kqde.h"
#include "kq/kqlocal.h"
#include "kq/kqvwin.h"
#include "kq/vwfont.h"
#include "kq/vwopt.h"
#include "ole/ole2.h"
#include "win/windows.h"

namespace vw {

// Little-endian words of the records the view window reads.
using le::get16;
using le::get32;

// View state flags (View::flags).
constexpr WORD VF_FILEOPEN = 0x01;
constexpr WORD VF_BOUND = 0x02;
constexpr WORD VF_CHUNKER = 0x04;
constexpr WORD VF_READ = 0x08;      // the file is completely read
constexpr WORD VF_TAB = 0x10;       // the section tab is shown
constexpr WORD VF_FILTER = 0x20;
constexpr WORD VF_ENGINEPROC = 0x40;
constexpr WORD VF_DISPLAY = 0x80;   // a DEDISPLAY is allocated
constexpr WORD VF_UNKNOWN = 0x100;  // the file is shown as an unknown type
constexpr WORD VF_MODAL = 0x200;    // a modal dialog or a pass runs: the display stays
// Second flags word (View::flags2).
constexpr WORD VF2_MENU = 0x20;
constexpr WORD VF2_SELECTION = 0x100;
constexpr WORD VF2_BACKGROUND = 0x400;

// Window extra bytes: pointer-sized slots.
constexpr int VIEW_INSTANCE = 0;     // View*
constexpr int VIEW_MDI = 8;          // 1 when an MDI child
constexpr int VIEW_EXTRA = 16;
constexpr int DISPLAY_HANDLE = 0;    // HGLOBAL of the DEDISPLAY
constexpr int DISPLAY_PROC = 8;      // the bound engine's DEPROC
constexpr int DISPLAY_EXTRA = 16;
constexpr int SECLIST_VIEW = 0;
constexpr int SECLIST_EXTRA = 8;

// One page of a page series: the pass block at its start, its section, first of its section.
struct PageEntry {
    HGLOBAL saved;
    WORD section;
    WORD first;
};

// One chunk in the position table: text items up to its end, its section and number.
struct PosEntry {
    DWORD count;
    WORD section;
    WORD chunk;
};
// A chunk's plain text kept in the cache of the last two conversions.
struct PosText {
    bool valid;
    WORD index;
    WORD items;
    HGLOBAL text, offsets;
};
struct Annotation {
    WORD type;
    VWANNOREC rec;
};

struct GraphicCache;
struct ActivationBlock;

struct View {
    int engine = -1, type = -1;  // engine list index and display type index
    LPDEPROC proc = nullptr;
    int gEngine = -1, gType = -1;  // the same for the engine of embedded graphics
    LPDEPROC gProc = nullptr;
    GraphicCache* graphics = nullptr;  // pictures of the open file drawn so far
    ActivationBlock* activations = nullptr;  // objects loaded to run
    WORD formatId = 0;
    IOFILE file = nullptr;
    char displayName[40] = {};
    HGLOBAL display = nullptr;   // DEDISPLAY
    DEDISPLAY* de = nullptr;
    DWORD viewKind = 0;
    WORD statusTitle = LOSTR_NOERROR, statusMessage = 0;  // KQLOCAL strings
    HGLOBAL fa = nullptr;
    WORD section = 0, highSection = 0;
    DEDRAWINFO drawInfo{};
    HWND hwnd = nullptr, hscroll = nullptr, vscroll = nullptr, child = nullptr;
    WORD flags = 0, flags2 = 0;
    WORD menuBase = 5000, viewFlags = 1;
    WORD logoId = 0;
    HINSTANCE logoModule = nullptr;
    HFONT uiFont = nullptr;
    int uiHeight = 0, uiAve = 0, uiMax = 0;
    RECT tab{};
    HWND secList = nullptr, secListBox = nullptr;
    HMENU menu = nullptr;
    int depth = 0;               // bail-out nesting of the view window's guard
    int passes = 0;              // print or page passes running on the display
    std::string deletePath;      // the viewed file, deleted when the view closes it
    BYTE options[VWOPTIONS_SIZE] = {};  // VWOPTIONS handed to engines
    VWPRINTINFO printInfo{};
    // Asked while a pass ran on the display, done when it ends.
    bool destroyPending = false, closePending = false;
    bool viewPending = false;
    bool series = false;         // a page series runs
    std::vector<PageEntry> pages;
    // Position table (VWOPT_VIEWFLAGS bit 1).
    bool posOn = false, posDone = false;
    std::vector<PosEntry> positions;
    DWORD posTotal = 0;
    WORD posNextSection = 0, posNextChunk = 0;
    size_t posLast = 0;
    PosText posCache[2] = {};
    // Annotations in start order, highlight styles, the caret's last annotation.
    std::vector<Annotation> annotations;
    std::vector<VWHILITESTYLEREC> styles;
    WORD trackIndex = 0xFFFF;
    DWORD trackPosition = 0;
    VWVIEWFILEREC pendingView{};
    std::string pendingPath;
};

View* viewOf(HWND hwnd);

// ---- Library state ----------------------------------------------------------------------------
HINSTANCE module();
std::string viewerDirectory();   // with a trailing '/'

// ---- Engine list (engines.cpp) ----------------------------------------------------------------
bool openEngineList();           // first view of the task
void closeEngineList();          // last view of the task
LPDEPROC bindEngine(View& v, WORD sectionType, WORD viewKind);
void releaseViewEngine(View& v);
LPDEPROC bindGraphicEngine(View& v, WORD sectionType, WORD viewKind);
void releaseGraphicEngine(View& v);
bool engineType(const View& v, DEENGINETYPE* out);

// ---- Pipeline (view.cpp) -----------------------------------------------------------------------
WORD viewFile(View& v, const VWVIEWFILEREC& rec);
void closeFile(View& v);
WORD showSection(View& v, WORD section);
void releaseDisplay(View& v, bool abort);
void recover(View& v, int code);
void setStatus(View& v, WORD title, WORD message);
void backgroundStep(View& v);
void joinBackground(View& v);
void leaveBackground(View& v);
void layout(View& v, int w, int h);
void addSectionName(View& v, WORD section);

// ---- Options (options.cpp) ---------------------------------------------------------------------
void buildDefaults(BYTE* rec);
void refreshIntl(BYTE* rec);
bool validOptions(const BYTE* rec);
BYTE* defaultOptions();
void loadDefaults();             // first view of the task
bool saveDefaults();             // last view of the task
void queueChange(BYTE* rec, DWORD option);
bool takeChange(BYTE* rec, DWORD* option);
DWORD optionDword(const BYTE* rec, WORD id);
void applyOptions(View& v);      // applies the view's queued changes, newest first
// The option messages of the view window; false when `msg` is not one of them.
bool optionMessage(View& v, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
// Views the open file again as a file of unknown type shown as `id`.
void reviewUnknown(View& v, WORD id);
void notify(View& v, UINT code, LPARAM lParam);
// The modal bracket around dialogs and print jobs; beginModal answers whether the parent
// handled it.
bool beginModal(View& v);
void endModal(View& v, bool handled);
LRESULT runOptionsDialog(View& v, DWORD loid);
LRESULT searchDialog(View& v, VWSEARCHREC* caller);

// ---- Printer (print.cpp) ------------------------------------------------------------------------
void findDefaultPrinter();
bool hasDefaultPrinter();
void openPrintInfo(View& v);
void closePrintInfo(View& v);
void useFormatPrinter(View& v);
void printerChanged(View& v);
LRESULT printSetup(View& v);
HGLOBAL namesBlock(const VWPRINTINFO& info);      // a DEVNAMES block of the names
void takeNames(VWPRINTINFO& info, HGLOBAL names);  // the names of a DEVNAMES block
void fitViewport(HDC dc, long pw, long ph, long w, long h);
// ---- Print job (printjob.cpp) --------------------------------------------------------------------
WORD printJob(View& v, VWPRINTINFO& info, BYTE* options, bool dialog, bool progress, ABORTPROC abort, bool callerDoc);
LRESULT printMessage(View& v, UINT msg, LPARAM lParam);  // VWM_PRINT, VWM_PRINTEX

// ---- Pages for the host (pages.cpp) ------------------------------------------------------------
LRESULT pageMessage(View& v, UINT msg, LPARAM lParam);  // VWM_BEGINDRAWPAGES, VWM_DRAWPAGE, VWM_ENDDRAWPAGES
void endPageSeries(View& v);

// ---- Positions (positions.cpp) -------------------------------------------------------------------
void resetPositions(View& v);    // a file is viewed
void freePositions(View& v);     // the file is closed
WORD updatePositions(View& v);   // after read-ahead steps
bool sectionOfPosition(const View& v, VWPOSITION position, WORD* section);
WORD basePosition(const View& v, DWORD* out);
LRESULT positionMessage(View& v, UINT msg, LPARAM lParam);

// ---- Annotations (annotations.cpp) ---------------------------------------------------------------
LRESULT addAnnotation(View& v, WORD type, const VWANNOREC& rec);
void clearAnnotations(View& v);
LRESULT annotationMessage(View& v, UINT msg, WPARAM wParam, LPARAM lParam);
WORD startAnnoTrack(View& v, VWPOSITION start, VWANNOTRACK* t);
WORD trackAnno(View& v, VWPOSITION position, VWANNOTRACK* t);
WORD annoEvent(View& v, DWORD event, WORD index, VWPOSITION* at);

// ---- Clipboard (clipboard.cpp) --------------------------------------------------------------------
LRESULT copySelection(View& v);
LRESULT canCopy(View& v);
void selectionChanged(View& v, WPARAM has);

// ---- Font cache (fontcache.cpp) -----------------------------------------------------------------
bool openFontCache();            // first view of the task
void closeFontCache();           // last view: every font is deleted
LONG fontHeight(WORD halfPoints, int dpi);
// Makes the font of `spec` for a device of `dpi` dots per inch into `info`; false when no font.
bool makeFont(HDC dc, int dpi, VWFONTINFO* info, const VWFONTSPEC* spec);
VWFONTINFO* getFont(DEDRAWINFO* d, WORD device, const VWFONTSPEC* spec);
void releaseFont(VWFONTINFO* info);
HFONT selectFont(DEDRAWINFO* d, VWFONTINFO* info);

// ---- Embedded graphics (graphics.cpp) -----------------------------------------------------------
// Fields of a graphic record and of its location records.
constexpr size_t GR_FLAGS = 2, GR_KIND = 6, GR_FORMAT = 10, GR_FULL = 12, GR_CROP = 20, GR_PLACEMENT = 76,
                 GR_LOCATION = 80, GR_OLELOCATION = 604, GR_STREAMOFFSET = 1120, GR_STREAMLENGTH = 1124,
                 GR_OBJECTID = 1128, GR_FRAME = 1132;
constexpr size_t LOC_FLAGS = 0, LOC_PATH = 4, LOC_STORAGE = 260, LOC_OFFSET = 516, LOC_LENGTH = 520;

LRESULT drawGraphic(View& v, BYTE* rec);      // VWM_DRAWGRAPHIC
LRESULT activateGraphic(View& v, BYTE* rec);  // VWM_ACTIVATEGRAPHIC
void emptyGraphics(View& v);                  // the file is closed
// Where a picture of page rectangle `page` goes in `frame` (device units): its full size, the
// four crops (top, left, bottom, right) and the placement flags (1 keep aspect, 2 centre).
RECT graphicViewport(const RECT& frame, const RECT& page, const LONG full[2], const LONG crop[4], BYTE placement);
// A file a document names, opened beside the viewed file (never elsewhere); null when none.
IOFILE openDocumentFile(View& v, const char* path);
// A stream or storage (`type`) named `name` inside `other`, or a sibling file; null when none.
IOFILE openSub(IOFILE other, DWORD type, const std::string& name);
// Objects opened for one use, closed again in reverse order.
struct Opened {
    std::vector<IOFILE> objects;
    ~Opened();
    IOFILE last() const { return objects.empty() ? nullptr : objects.back(); }
};
// ---- Embedded objects (ole.cpp) ------------------------------------------------------------------
struct OleSlot;
// One part of an object's container site: its routine table (IUnknown, IAdviseSink or
// IOleClientSite), its count, and the slot it belongs to. A pointer to the part is the
// interface pointer.
struct OleSitePart {
    const void* table;
    DWORD refs;
    OleSlot* slot;
};
// One loaded object: its storage in the view's temporary root, the site's parts, the object.
struct OleSlot {
    IStorage* storage;
    OleSitePart unknown, sink, site;
    IUnknown* object;
    WORD active;  // its primary verb ran and its server has not closed it
};
// The OLE 1 stream object the conversion reads through: Get reads `file`.
struct OleStreamObject {
    OLESTREAMVTBL* table;
    HGLOBAL block;  // of the table
    IOFILE file;
};
// OLE for one view, kept in the graphic cache's head.
struct OleState {
    WORD initialised;
    IStorage* root;  // temporary, deleted by its release
    OleStreamObject stream;
};
// An activation block: a slot for an object loaded to run.
struct ActivationBlock {
    HGLOBAL handle;
    OleSlot slot;
    ActivationBlock* next;
};
// The bounds of an object of full size fullW x fullH in `frame`: crops (top, left, bottom,
// right) pushed outside the frame, then kept in proportion (placement 1) and centred (2).
void oleBounds(const RECT& frame, LONG fullW, LONG fullH, const LONG crop[4], BYTE placement, RECT* out);
// The first activation block whose slot is not active, or a new one at the chain's end; null
// when none can be made.
OleSlot* takeActivationSlot(View& v);
void freeActivations(View& v);
// The exports (1 or 0; the last two always 1).
DWORD VWLOADOLEOBJECTNP(View* v, BYTE* rec, OleSlot* slot);
DWORD VWDRAWOLEOBJECTNP(View* v, BYTE* rec, OleSlot* slot);
DWORD VWACTIVATEOLEOBJECTNP(View* v, BYTE* rec, OleSlot* slot);
DWORD VWFREEOLEOBJECTNP(OleSlot* slot);
DWORD VWDEINITOLENP(GraphicCache* cache);
// The site's routines, in their tables' slot order, and the lock bytes' (exported by name).
HRESULT uQueryInterface(IUnknown* self, REFIID iid, void** out);
ULONG uAddRef(IUnknown* self);
ULONG uRelease(IUnknown* self);
HRESULT asQueryInterface(IAdviseSink* self, REFIID iid, void** out);
ULONG asAddRef(IAdviseSink* self);
ULONG asRelease(IAdviseSink* self);
void asOnDataChange(IAdviseSink* self, FORMATETC* format, STGMEDIUM* medium);
void asOnViewChange(IAdviseSink* self, DWORD aspect, LONG index);
void asOnRename(IAdviseSink* self, IMoniker* moniker);
void asOnSave(IAdviseSink* self);
void asOnClose(IAdviseSink* self);
HRESULT ocsQueryInterface(IOleClientSite* self, REFIID iid, void** out);
ULONG ocsAddRef(IOleClientSite* self);
ULONG ocsRelease(IOleClientSite* self);
HRESULT ocsSaveObject(IOleClientSite* self);
HRESULT ocsGetMoniker(IOleClientSite* self, DWORD assign, DWORD which, IMoniker** out);
HRESULT ocsGetContainer(IOleClientSite* self, IOleContainer** out);
HRESULT ocsShowObject(IOleClientSite* self);
HRESULT ocsOnShowWindow(IOleClientSite* self, BOOL show);
HRESULT ocsRequestNewObjectLayout(IOleClientSite* self);
HRESULT lbQueryInterface(ILockBytes* self, REFIID iid, void** out);
ULONG lbAddRef(ILockBytes* self);
ULONG lbRelease(ILockBytes* self);
HRESULT lbReadAt(ILockBytes* self, ULARGE_INTEGER offset, void* buffer, ULONG count, ULONG* read);
HRESULT lbWriteAt(ILockBytes* self, ULARGE_INTEGER offset, const void* buffer, ULONG count, ULONG* written);
HRESULT lbFlush(ILockBytes* self);
HRESULT lbSetSize(ILockBytes* self, ULARGE_INTEGER size);
HRESULT lbLockRegion(ILockBytes* self, ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type);
HRESULT lbUnlockRegion(ILockBytes* self, ULARGE_INTEGER offset, ULARGE_INTEGER count, DWORD type);
HRESULT lbStat(ILockBytes* self, STATSTG* out, DWORD flag);

// A picture cached for the screen (the bitmap of its frame and the palette it was drawn
// with), or a loaded object.
struct GraphicItem {
    WORD kind;  // 1 a rendered picture, 2 an object
    WORD failed, ready;
    LONG x, y, w, h;
    HBITMAP bitmap;
    HGDIOBJ palette;
    OleSlot slot;
};
struct GraphicEntry {
    bool used;
    DWORD id;
    unsigned long lastUse;
    GraphicItem item;
};
struct GraphicCache {
    static constexpr int kCapacity = 5;
    OleState ole;
    unsigned long clock;
    GraphicEntry entries[kCapacity];
};

// ---- Display child (display.cpp) ---------------------------------------------------------------
void fillHeader(View& v, DEDISPLAY* de, WORD sectionType, WORD viewKind);

// The view timer's table.
constexpr int MAXVIEWS = 20;
void enterView(HWND hwnd);
void leaveView(HWND hwnd);

}  // namespace vw

// KQDEARC internals: the engine's display state.
#pragma once

#include <string>
#include <vector>

#include "kq/kqchunk.h"
#include "kq/kqvwin.h"
#include "members.h"
#include "win/controls.h"

namespace arc {

constexpr UINT LIST_ID = 23;
constexpr BYTE AF_COMPLETE = 0x02;

struct Arc {
    DEHEADER* de = nullptr;
    HWND list = nullptr;
    DWORD order = 1;
    VWINTL intl{'.', ',', '/', ':', "$", "", "", 0, 0};
    BYTE flags = 0;
    bool archive = false;     // the section is an archive section
    WORD chunksAdded = 0;     // chunks whose members are read
    std::vector<Member> members;  // by member number
    std::vector<DWORD> shown;     // the list's items in order: member numbers
    bool listFull = false;        // the list box holds no more items
    HFONT normal = nullptr, bold = nullptr, italic = nullptr, italic10 = nullptr;
    int fontHeight = 13, maxWidth = 8, aveWidth = 6;
    int itemHeight = 17, itemWidth = 600;
    int pathColumn = 390;  // from the method column's start
    int offset = 0, widest = 0, pageWidth = 0, clientHeight = 0, clientWidth = 0;
    HCURSOR wait = nullptr, arrow = nullptr;
    // extraction
    bool running = false, cancel = false;
    HWND dialog = nullptr;
    std::string current;       // name of the member being extracted
    std::string directory;     // chosen target, without a trailing separator
    VWMEMBERREC rec{};
    char outPath[260] = {};
};

struct ArcDisplay {
    DEHEADER header;
    Arc* arc;
};
constexpr DWORD STRUCTSIZE = 1354;
static_assert(sizeof(ArcDisplay) <= STRUCTSIZE);

inline Arc* arcOf(DEDISPLAY* d) { return d ? reinterpret_cast<ArcDisplay*>(d)->arc : nullptr; }

// entry.cpp
int selectedItems(Arc& a, std::vector<int>& out);
void updateThumb(Arc& a);

// extract.cpp
void saveSelected(Arc& a);
void saveAll(Arc& a);
void viewCaret(Arc& a);
void cancelExtraction(Arc& a);
void endProgress(Arc& a);

// output.cpp
LRESULT renderText(Arc& a, DERENDERREC* r);
LRESULT passBegin(Arc& a, DEPASSREC* p);
LRESULT pageSetup(Arc& a, DEPASSREC* p);
LRESULT drawPage(Arc& a, DEPASSREC* p);

}  // namespace arc

// An archive display driven the way the view window drives it: a zip file made by Debian
// `zip`, read by the test filter KQVSZIPT through the real filter access and chunker, a
// parent that records notifications (a viewed member's file is read and deleted as the
// view window does), a display window that hands its messages to the engine, and the
// header's option, font and read-ahead routines.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chunkedfile.h"
#include "enginedisplay.h"
#include "kq/iofile.h"
#include "kq/kqdearc.h"
#include "kq/kqvwin.h"
#include "kq/vwfont.h"
#include "kq/vwopt.h"
#include "sandbox.h"
#include "win/windows.h"

namespace archost {

constexpr WORD kZipFormat = 9991;

// One file to put in a test zip: name (may hold '/'), content, modification time.
struct File {
    std::string name;
    std::string content;
    std::string when = "2000-01-05 16:00:00";
};

// Makes `zip` in `dir` from the files (with the given extra zip options); answers its bytes.
inline std::vector<BYTE> makeZip(const std::string& dir, const std::vector<File>& files, const std::string& options = "") {
    std::string src = dir + "/src";
    std::filesystem::remove_all(src);
    std::filesystem::create_directories(src);
    std::string list;
    for (const auto& f : files) {
        std::string p = src + "/" + f.name;
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream(p, std::ios::binary) << f.content;
        std::string touch = "touch -d '" + f.when + "' '" + p + "'";
        EXPECT_EQ(std::system(touch.c_str()), 0);
        list += " '" + f.name + "'";
    }
    std::string zip = dir + "/test.zip";
    std::filesystem::remove(zip);
    std::string cmd = "cd '" + src + "' && zip -q -X -D " + options + " '" + zip + "'" + list;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(zip, std::ios::binary);
    return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces every occurrence of `from` by `to` (same length) in the zip's bytes: names in
// the local and central headers.
inline void rename(std::vector<BYTE>& zip, const std::string& from, const std::string& to) {
    ASSERT_EQ(from.size(), to.size());
    for (size_t i = 0; i + from.size() <= zip.size(); ++i)
        if (std::memcmp(&zip[i], from.data(), from.size()) == 0) std::memcpy(&zip[i], to.data(), to.size());
}

struct Log {
    std::vector<std::pair<UINT, WPARAM>> notes;
    std::vector<std::string> viewed;        // content of each viewed member's file
    std::vector<VWMEMBERREC> records;
    std::vector<std::string> viewedPaths;
    std::vector<IORESULT> removed;
    std::vector<std::string> boxes;         // message box texts
    std::vector<int> answers;               // given to message boxes in turn (default IDOK/IDYES)
    std::string chooseDir;                  // answer of the directory chooser ("" cancels)
    DWORD sort = 1, save = 0;
    VWINTL intl{'.', ',', '/', ':', "$", "AM", "PM", 0, 0};
    DEHEADER* de = nullptr;
};
inline Log& log() {
    static Log l;
    return l;
}

inline LRESULT parentProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (msg == VWN_VIEWMEMBER) {
        const auto* r = reinterpret_cast<const VWMEMBERREC*>(l);
        log().records.push_back(*r);
        std::string path = static_cast<const char*>(r->file.spec);
        log().viewedPaths.push_back(path);
        std::ifstream in(path, std::ios::binary);
        log().viewed.push_back(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
        // as the view window does: a temporary file the viewer made is removed
        if (r->file.deleteOnClose) log().removed.push_back(IOREMOVETEMPFILE(path.c_str()));
        return 0;
    }
    if (msg >= 2100 && msg < 2200) {
        log().notes.push_back({msg, w});
        return 0;
    }
    return DefWindowProc(h, msg, w, l);
}

inline LRESULT displayProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    if (log().de && log().de->display == h) return DEPROC(WORD(msg), w, l, log().de);
    return DefWindowProc(h, msg, w, l);
}

inline VWFONTINFO* getFont(DEDISPLAY*, WORD device, VWFONTSPEC* spec) {
    auto* f = new VWFONTINFO{};
    f->device = device;
    f->spec = *spec;
    f->font = CreateFont(-spec->size * 96 / 144, 0, 0, 0, (spec->style & 4) ? 700 : 400, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0,
                         spec->face[0] ? spec->face : "Arial");
    f->lineHeight = WORD(spec->size * 96 / 144 + 2);
    return f;
}
inline void releaseFont(DEDISPLAY*, VWFONTINFO* f) {
    if (f->font) DeleteObject(f->font);
    delete f;
}
inline HFONT selectFont(DEDISPLAY* de, VWFONTINFO* f) {
    return de->drawInfo->outputDC ? static_cast<HFONT>(SelectObject(de->drawInfo->outputDC, f->font)) : nullptr;
}
inline WORD getOption(DEDISPLAY*, DWORD option, DWORD, LPVOID value) {
    switch (LOWORD(option)) {
    case VWOPT_ARCSORT: *static_cast<DWORD*>(value) = log().sort; return 1;
    case VWOPT_ARCSAVE: *static_cast<DWORD*>(value) = log().save; return 1;
    case VWOPT_INTL: std::memcpy(value, &log().intl, sizeof(VWINTL)); return 1;
    case VWOPT_PRINTFONT: {
        VWFONTSPEC s{};
        std::strcpy(s.face, "Arial");
        s.size = 20;
        std::memcpy(value, &s, sizeof s);
        return 1;
    }
    default: return 0;
    }
}
// As the view window does: store, then tell the engine before returning.
inline WORD setOption(DEDISPLAY* de, DWORD option, DWORD, LPVOID value) {
    DWORD v = *static_cast<DWORD*>(value);
    if (LOWORD(option) == VWOPT_ARCSORT) log().sort = v;
    else if (LOWORD(option) == VWOPT_ARCSAVE) log().save = v;
    else return 0;
    DEPROC(DEM_OPTIONCHANGE, 0, MAKELONG(LOWORD(option), 5), de);
    return 1;
}

inline ChunkedFile*& currentFile() {
    static ChunkedFile* c = nullptr;
    return c;
}
inline void readMeAhead(DEDISPLAY* de) {
    WORD s = 0, first = 0;
    if (!currentFile() || !_CHREADAHEAD(de->fa, &s, &first)) {
        de->stopReading = 1;
        return;
    }
    if (s == de->section) DEPROC(DEM_MOREDATA, 0, 0, de);
}

struct Host : EngineDisplay {
    ViewerSandbox box{KQVSZIPT_DIR, "kqdearc"};
    std::string zipPath;
    std::unique_ptr<ChunkedFile> file;

    // `steps`: read ahead that many steps before opening (-1 all).
    explicit Host(const std::vector<BYTE>& zip, int steps = -1, DWORD sort = 1, int width = 640, int height = 300) {
        zipPath = box.file("archive.zip");
        std::ofstream(zipPath, std::ios::binary).write(reinterpret_cast<const char*>(zip.data()), std::streamsize(zip.size()));
        file = std::make_unique<ChunkedFile>(zipPath, kZipFormat);
        currentFile() = file.get();
        if (steps < 0) file->readAhead();
        else readAheadSteps(file->fa, steps);
        registerClasses("ARCTESTPARENT", parentProc, "ARCTESTDISPLAY", displayProc);
        Log& l = log();
        l.notes.clear();
        l.viewed.clear();
        l.records.clear();
        l.viewedPaths.clear();
        l.removed.clear();
        l.boxes.clear();
        l.answers.clear();
        l.sort = sort;
        l.save = 0;
        WinSetMessageBoxHook([](HWND, LPCSTR text, LPCSTR, UINT type) {
            log().boxes.push_back(text);
            if (!log().answers.empty()) {
                int a = log().answers.front();
                log().answers.erase(log().answers.begin());
                return a;
            }
            return (type & MB_TYPEMASK) == MB_YESNOCANCEL ? IDYES : IDOK;
        });
        WinSetDialogHook([](HWND dialog, LPCSTR) {
            // The directory chooser: a name inside the wanted directory, then OK.
            if (log().chooseDir.empty()) {
                PostMessage(dialog, WM_COMMAND, IDCANCEL, 0);
                return;
            }
            SetDlgItemText(dialog, 0x480, (log().chooseDir + "/x").c_str());
            PostMessage(dialog, WM_COMMAND, IDOK, 0);
        });
        createWindows("ARCTESTPARENT", "ARCTESTDISPLAY", width, height);
        makeHeader(DEPROC, file->fa);
        de->sectionType = 5;
        de->getFont = getFont;
        de->releaseFont = releaseFont;
        de->selectFont = selectFont;
        de->readMeAhead = readMeAhead;
        de->getOption = getOption;
        de->setOption = setOption;
        l.de = de;
        send(DEM_OPEN);
    }
    ~Host() {
        send(DEM_CLOSE);
        log().de = nullptr;
        currentFile() = nullptr;
        WinSetMessageBoxHook(nullptr);
        WinSetDialogHook(nullptr);
        DestroyWindow(parent);
    }
    LRESULT send(UINT msg, WPARAM w = 0, LPARAM l = 0) { return DEPROC(WORD(msg), w, l, de); }

    HWND list() const { return GetDlgItem(display, 23); }
    int count() const { return int(SendMessage(list(), LB_GETCOUNT, 0, 0)); }
    DWORD item(int i) const { return DWORD(SendMessage(list(), LB_GETITEMDATA, WPARAM(i), 0)); }
    void select(std::initializer_list<int> items) {
        SendMessage(list(), LB_SETSEL, FALSE, -1);
        for (int i : items) SendMessage(list(), LB_SETSEL, TRUE, i);
    }
    void sortBy(DWORD order) { setOption(de, MAKELONG(VWOPT_ARCSORT, 5), 0, &order); }
    void save(DWORD what, const std::string& dir) {
        log().chooseDir = dir;
        setOption(de, MAKELONG(VWOPT_ARCSAVE, 5), 0, &what);
    }
    // The clipboard text, or "<none>".
    std::string copy() {
        DERENDERREC r{sizeof(DERENDERREC), VWCF_TEXT, nullptr, 0, 0xFFFFFFFF};
        if (!send(DEM_RENDERFORMAT, 0, reinterpret_cast<LPARAM>(&r)) || !r.data) return "<none>";
        std::string s(static_cast<const char*>(GlobalLock(r.data)));
        GlobalUnlock(r.data);
        GlobalFree(r.data);
        return s;
    }
};

}  // namespace archost

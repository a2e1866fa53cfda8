// Test fixture of the icon bar: a host window, a manager with a recording host record, the
// sample icon libraries and a drive C: in a fresh directory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bar.h"
#include "bmp.h"
#include "manager.h"
#include "sets.h"
#include "window.h"
#include "track.h"

namespace vimbo::test {

struct Note {
    WORD bar;
    WORD code;
    IconItem* current;  // the catalogue's current icon at the time
};

class VimboTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Notifications recorded so far, as codes (optionally only these codes).
    std::vector<WORD> Codes() const;
    void ClearNotes() { notes_.clear(); }
    int Count(WORD code) const;

    // The sample libraries.
    static std::string Library(bool second = false);
    bool LoadSample(bool second = false, WORD table = 1);
    // A bar at the position code, with slots for the given command ids (0 separator).
    IconBar* MakeBar(int position, const std::vector<WORD>& commands);
    void Pump();
    // Host path of a path on C:.
    std::string OnC(const std::string& rest) const { return dir_ + "/" + rest; }
    // Writes bytes to a file on C: (rest with '/').
    void WriteFile(const std::string& rest, const std::vector<BYTE>& bytes) const;
    std::vector<BYTE> ReadFile(const std::string& rest) const;
    std::string PictureDir() const;

    HWND host_ = nullptr;
    WindowBarManager* manager_ = nullptr;
    std::vector<Note> notes_;
    // Answers of the host.
    int position_ = ICBP_TOP;
    LONG cellSize_ = 0;
    WORD iconSize_ = 0;
    std::vector<int> sizesSet_;
    RECT dock_{0, 0, 0, 0};  // empty: the host's client area
    std::string dir_;
    size_t blocks_ = 0;

    static VimboTest* current_;
    static LRESULT Notify(HWND, HWND, LPARAM, WORD, LPARAM, LPARAM);
};

// A packed 24 x 24 DIB of `bits` per pixel, filled with a pattern.
std::vector<BYTE> MakeDib(int bits, int width = 24, int height = 24, DWORD clrUsed = 0);
// A BMP file of that DIB (40-byte header) or with the 12-byte core header.
std::vector<BYTE> MakeBmp(int bits, int width = 24, int height = 24, DWORD clrUsed = 0, bool core = false);

// A set file: header, then built-in records for the command ids.
std::vector<BYTE> SetFile(const char* description, std::initializer_list<WORD> commands = {}, WORD owner = 0);
// The command ids of the bar's slots (0xFFFF for a user icon).
std::vector<WORD> SlotIds(const IconBar* bar);
std::vector<std::string> Descriptions(const SetList* list);

}  // namespace vimbo::test

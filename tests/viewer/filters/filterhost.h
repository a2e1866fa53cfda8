// A host that drives one stream filter library through its routine table, as the chunker
// and text access do, and writes every output-routine call as a line of text.
//
// The lines are what tests compare: "char 72", "attr 2 1", "break 1", "cell ...". The
// restart check takes a restart point at every paragraph, cell and record break (tell,
// then the save data), rebuilds from each one (save data back, seek, read until the next
// restart point) and compares the rebuilt content with the first pass, each item with the
// character and paragraph state in force, as the chunker would store it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kq/iofile.h"
#include "kq/vwrtns.h"
#include "tempdir.h"
#include "win/windows.h"

class FilterHost {
public:
    // Loads bin/<name>.DLL (PELLORA_BIN or the build's bin directory).
    explicit FilterHost(const std::string& dllName);
    ~FilterHost();
    bool loaded() const { return module_ != nullptr; }
    const VWRTNS& rtns() const { return rtns_; }

    // Opens a file (a path) or bytes (kept by the host); answers VWSTREAMOPEN's result.
    SHORT openPath(const std::string& path, WORD formatId);
    SHORT openBytes(const std::vector<uint8_t>& bytes, WORD formatId);
    const VWOPENINFO& openInfo() const { return info_; }
    void close();

    void section();
    // Reads to the end of the data (every break answered 0, at most `maxReads` reads).
    void readAll(int maxReads = 1);
    // One VWSTREAMREAD; answers its result.
    SHORT readOnce() { return rtns_.StreamRead(reader_, block_); }
    // Leaves output routine n with the filter's empty routine (as text access leaves data cells).
    void uninstall(WORD n) { rtns_.SetSortN(n, nullptr, block_); }
    // One VWSTREAMREADRECORD of the record whose body starts at `position`.
    SHORT readRecord(DWORD position) { return rtns_.StreamReadRecord(reader_, position, block_); }

    // The log of output calls.
    std::vector<std::string> log;
    std::string text() const;  // the characters of the log, '\n' at paragraph breaks

    struct Mismatch {
        size_t point;
        std::string first, rebuilt;
    };
    // First pass with restart points, then a rebuild from each point. Answers the number
    // of points; every difference goes into `mismatches`.
    size_t restartCheck(std::vector<Mismatch>& mismatches, size_t maxPoints = 100000);

    // Cells the chunker wants (SORTN_GETINFO item 1); -1: the column count less one.
    int lastWanted = -1;
    WORD columnCount() const { return WORD(columns_); }

    // Routine plumbing (public for the thunks).
    WORD onBreak(WORD type, DWORD value);
    void onGetInfo(WORD item, void* out);
    void onField(const void* data);
    void onFieldInfo(const BYTE* info);
    void onColumn() { ++columns_; }

private:
    void install();
    bool isRestartBreak(WORD type) const { return type == 1 || type == 4 || type == 5; }

    void* module_ = nullptr;
    VWRTNS rtns_{};
    VWBLOCK block_ = nullptr;
    FIREADER reader_ = nullptr;
    IOFILE file_ = nullptr;
    std::vector<uint8_t> bytes_;
    bool ownsMem_ = false;
    VWOPENINFO info_{};
    WORD saveSize_ = 0;
    int columns_ = 0;
    std::vector<std::pair<WORD, WORD>> fields_;  // type, fixed length
    size_t fieldIndex_ = 0;

    // restart bookkeeping
    enum class Mode { plain, collect, rebuild } mode_ = Mode::plain;
    std::vector<size_t> pointAt_;                  // log index after each restart break
    std::vector<std::vector<BYTE>> saves_;
    bool stopNext_ = false;
};

// Content items of a log, each with the state in force ("char 72 | attr2 height24 ..."),
// starting from `state` and leaving the state there.
std::vector<std::string> effectiveItems(const std::vector<std::string>& lines, size_t from, size_t to,
                                        std::map<std::string, std::string>& state);

// A file in a fresh temporary directory; removed with the object.
struct TempFile {
    TempDir dir;
    std::string path;
    explicit TempFile(const std::vector<uint8_t>& bytes, const std::string& name = "FILE.BIN")
        : dir("kqflt"), path(dir.write(name, bytes)) {}
};

std::vector<uint8_t> bytesOf(const std::string& s);

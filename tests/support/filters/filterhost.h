// The recording host of the filter tests: drives one stream filter library through its routine
// table, as the chunker and text access do, and writes every output-routine call as a line of
// text.
//
// The lines are what tests compare: "char 72", "attr 2 1", "break 1", "data 4 1.5 k=0 ...",
// "text a=0 at=0 [hi] 2 more=0", "v 786 ...". Reads go on past every break but the end of
// the data, or, with `stopAtBreaks`, stop at every break but a cell's (as the chunker reads):
// then each break can keep the restart state (tell, save data, section data) in `restarts`,
// and `replay` rebuilds from one. The restart check takes a restart point at every paragraph, cell and record break (tell,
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
    // Loads bin/<name>.DLL (PELLORA_BIN or the build's bin directory), or the library at
    // `name` when it is a path.
    explicit FilterHost(const std::string& dllName);
    ~FilterHost();
    bool loaded() const { return module_ != nullptr; }
    const VWRTNS& rtns() const { return rtns_; }
    VWBLOCK block() const { return block_; }
    FIREADER reader() const { return reader_; }

    // Opens a file (a path) or bytes (kept by the host); answers VWSTREAMOPEN's result.
    SHORT openPath(const std::string& path, WORD formatId);
    SHORT openBytes(const std::vector<uint8_t>& bytes, WORD formatId);
    const VWOPENINFO& openInfo() const { return info_; }
    void close();

    // ---- Reading as the chunker does (with stopAtBreaks)
    struct Restart {
        std::vector<BYTE> save, section;
        size_t logIndex;  // log size when the state was taken
    };
    bool stopAtBreaks = false;
    bool record = false;      // every break keeps its restart state in `restarts`
    long stopAfter = -1;      // a cell break answers 1 after this many breaks
    long breakLimit = -1;     // every break answers 1 once this many were seen
    bool quiet = false;       // log nothing (fuzzing, benchmarks)
    WORD sectionType = 0;     // the last SORTN_PUTSECTIONTYPE
    std::vector<Restart> restarts;
    // Every section to its end, as the first pass of a chunker: answers the section count.
    int readSections(int limit = 1000);
    // Restarts from restart state k and reads until `breaks` breaks have been logged; answers
    // the lines logged after the restart.
    std::vector<std::string> replay(size_t k, int breaks);
    // Restarts at the start of section k (as the chunker does for its first chunk).
    std::vector<std::string> replaySection(size_t k, int breaks);
    size_t sectionStarts() const { return sectionStart_.size(); }
    size_t sectionStartLog(size_t k) const { return sectionStart_.at(k).logIndex; }
    // Lines of the log that start with `prefix`.
    std::vector<std::string> lines(const std::string& prefix) const;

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

    // Cells the chunker wants (SORTN_GETINFO item 1): from `firstWanted` to `lastWanted`,
    // -1: the column count less one.
    int firstWanted = 0;
    int lastWanted = -1;
    WORD columnCount() const { return WORD(columns_); }

    // Routine plumbing (public for the thunks).
    WORD onBreak(WORD type, DWORD value);
    void onGetInfo(WORD item, void* out);
    void onField(const void* data);
    void onFieldInfo(const BYTE* info);
    void onColumn() { ++columns_; }
    void say(const std::string& line) {
        if (!quiet) log.push_back(line);
    }

private:
    void install();
    void afterOpen();
    bool isRestartBreak(WORD type) const { return type == 1 || type == 4 || type == 5; }
    Restart state();
    bool exhausted() const { return breakLimit >= 0 && breaks_ >= breakLimit; }

    void* module_ = nullptr;
    VWRTNS rtns_{};
    VWBLOCK block_ = nullptr;
    FIREADER reader_ = nullptr;
    IOFILE file_ = nullptr;
    std::vector<uint8_t> bytes_;
    bool ownsMem_ = false;
    VWOPENINFO info_{};
    WORD saveSize_ = 0, sectionSize_ = 0;
    WORD last_ = 0;          // the last break's type
    long breaks_ = 0;
    int breaksLeft_ = -1;    // breaks a replay still reads
    std::vector<Restart> sectionStart_;
    int columns_ = 0;
    std::vector<std::pair<WORD, WORD>> fields_;  // type, fixed length
    size_t fieldIndex_ = 0;

    // restart bookkeeping
    enum class Mode { plain, collect, rebuild } mode_ = Mode::plain;
    std::vector<size_t> pointAt_;                  // log index after each restart break
    std::vector<std::vector<BYTE>> saves_;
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

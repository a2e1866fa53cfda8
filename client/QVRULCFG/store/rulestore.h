// The rule store "qvrule.cfg": one implementation, carried by QVRULCFG (which reports its
// failures) and QVRULES (silent).
//
// Layout (little-endian; offsets from the start of the file):
//   header, 116 bytes at 0: WORD magic 0x4347, WORD version 2004, DWORD records appended,
//     DWORD deleted bytes (data size + 20 of each deleted record), DWORD first record,
//     DWORD last record, DWORD first deleted record, 16 DWORD index block offsets (class
//     0-15), 24 zero bytes, DWORD CRC of bytes 0-111;
//   index block, 3080 bytes per class: 256 x {DWORD record offset, WORD data size} by index,
//     1540 zero bytes, DWORD CRC of bytes 0-3075;
//   record: DWORD id (class << 12 | index), WORD 2004, WORD 0 live / 0xFFFF deleted,
//     DWORD next, DWORD previous, DWORD CRC of the data, then the data.
// A new store is the header and sixteen empty index blocks (49,396 bytes). Records are
// appended and chained in the order written. Every CRC is QVCRC32.
//
// What it keeps:
//   - the header and index blocks are cached per store object; every operation opens the
//     file, compares its header and length with the cached ones and drops the cache when
//     another writer changed the file, so no write starts from a stale copy;
//   - reads and deletions never recreate a store of the wrong magic or version: they fail
//     and leave the file; only a write recreates it;
//   - compaction builds the new store in a temporary file beside the old one and puts it in
//     place with one rename, so a killed process leaves the old store or the new one;
//   - a deleted record is gone: reads do not find it, a write of its key appends anew.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win/windows.h"

namespace rulestore {

constexpr WORD kMagic = 0x4347;
constexpr WORD kVersion = 2004;
constexpr size_t kHeaderSize = 116;
constexpr size_t kIndexSize = 3080;
constexpr size_t kRecordHeaderSize = 20;
constexpr int kClasses = 16;
constexpr WORD kDeletedFlag = 0xFFFF;
constexpr DWORD kNewStoreSize = kHeaderSize + kClasses * kIndexSize;  // 49,396

// The record id of a key: class from bits 8-11, index from bits 0-7 of the low word.
constexpr DWORD RecordIdOfKey(DWORD key) { return ((key >> 8) & 0xF) << 12 | (key & 0xFF); }

// Where the store lies when no user directory gives its path: the Windows directory, a
// backslash unless it ends in one, and "pellora\qvrule.cfg".
std::string FallbackPath();

class Store {
public:
    // `report(line, code)` receives every failure; null keeps the store silent.
    using Reporter = void (*)(int line, WORD code);
    explicit Store(Reporter report) : report_(report) {}
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The store's path; a new path drops the cache.
    void SetPath(const std::string& path);
    const std::string& Path() const { return path_; }

    // ---- The exports -----------------------------------------------------------------------
    WORD Write(DWORD key, const void* data, WORD size);
    // 1 with a new zero-filled movable block (unlocked) holding the record; 0 and a null
    // handle otherwise.
    WORD Read(DWORD key, HGLOBAL* handleOut, WORD* sizeOut);
    // 0 deleted, -1 store missing or no such record, -2 the deletion failed.
    int Delete(DWORD recordId);
    // Frees the cached index blocks.
    void Cleanup();
    // Compacts; 0 when the temporary file cannot be created (or another failure), else 1.
    WORD Reclaim();
    // 1 when the file exists with magic 0x4347 and version 2004; never creates it.
    WORD IsCorrectVersion();

    // ---- Batches ---------------------------------------------------------------------------
    // Reads many records under one open of the file (false when it cannot be opened or is
    // not a store). Read() inside a batch uses the open file; End closes it.
    bool BeginReadBatch();
    void EndBatch();
    bool Exists() const;

private:
    enum class Mode { Read, Write, Delete };
    struct Entry {
        DWORD offset;
        WORD size;
    };

    bool open(Mode mode, int line);
    void close();
    bool initialise();
    void dropCache();
    bool header(int line);
    bool writeHeader(int line);
    BYTE* index(int cls, bool forWrite, int line);
    bool writeIndex(int cls, int line);
    Entry entry(int cls, int idx) const;
    bool readRecordHeader(DWORD offset, BYTE* out, int line);
    bool seek(DWORD offset, int line);
    bool seekEnd(DWORD* offset, int line);
    bool readAt(DWORD offset, void* buf, UINT n, int line);
    bool writeAt(DWORD offset, const void* buf, UINT n, int line);
    int deleteRecord(DWORD recordId, int line);
    bool appendRecord(DWORD id, const void* data, WORD size, int line);
    bool reclaimInto(HFILE out, DWORD* written, int line);
    void fail(int line, WORD code) const {
        if (report_) report_(line, code);
    }

    Reporter report_;
    std::string path_;
    HFILE file_ = HFILE_ERROR;
    bool batch_ = false;
    bool headerValid_ = false;
    BYTE header_[kHeaderSize] = {};
    LONG lengthSeen_ = -1;           // file length when the cache was last known good
    HGLOBAL index_[kClasses] = {};   // cached index blocks (movable, zero-filled, kept locked)
    BYTE* indexData_[kClasses] = {};
};

}  // namespace rulestore

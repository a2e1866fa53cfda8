// Reads and changes a rule store's bytes directly, for goldens and damage.
//
// Header 116 bytes (magic 0, version 2, count 4, deleted 8, first 12, last 16, first deleted
// 20, index offsets 24 + 4 * class, CRC 112); index blocks 3080 bytes (256 x {DWORD offset,
// WORD size}, CRC at 3076); records {id 0, 2004 at 4, flag 6, next 8, previous 12, CRC 16}.
#pragma once

#include <string>

#include "bytes.h"

namespace rulefix {

struct StoreRecord {
    uint32_t offset, id;
    uint16_t version, flag;
    uint32_t next, previous, crc;
};

class StorePoke {
public:
    explicit StorePoke(std::string path);
    bool Load();
    bool Save() const;
    Bytes& bytes() { return b_; }

    uint32_t Header(size_t offset) const { return get32(b_, offset); }
    uint16_t Header16(size_t offset) const { return get16(b_, offset); }
    uint32_t IndexOffset(int cls) const { return get32(b_, 24 + 4 * cls); }
    // Index entry {offset, size} of a class and index.
    uint32_t EntryOffset(int cls, int index) const;
    uint16_t EntrySize(int cls, int index) const;
    StoreRecord Record(uint32_t offset) const;
    Bytes Data(uint32_t offset, uint16_t size) const;
    // The records in chain order from the header's first record.
    std::vector<StoreRecord> Chain() const;
    bool HeaderCrcOk() const;
    bool IndexCrcOk(int cls) const;
    // Recomputes the header's CRC (after a test changed header bytes).
    void ResealHeader();

private:
    std::string path_;
    Bytes b_;
};

}  // namespace rulefix

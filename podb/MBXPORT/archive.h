// The export archive MBXPORT.EXP: MBOXDATA's pages (M bytes) with the archive header over the
// first 128 bytes, FOLDDATA's pages (F bytes) with their folder pointers moved up by M, then
// the message records from M + F on. Pages are stamped and scrambled as in a database file;
// in a message record the head, the items and the trailing items are scrambled and the body
// is kept as it stands.
//
// A message left out as unreadable has its message list entry cleared in the archive, so that
// the import's walk (one record per non-zero entry, in record order) stays in step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image.h"
#include "oldmbox.h"

namespace mbx {

// Archive header fields (offsets in the archive).
namespace archdr {
constexpr uint32_t DATA_END = 0, FIRST_ENTRY = 10, NUMBER_INDEX = 14, INBOX = 18, LISTS = 24;
constexpr uint32_t FOLDERS = 30, MESSAGES = 46, OWNER_NAME_LEN = 54, OWNER_NAME = 56;
constexpr uint32_t PASSWORD_LEN = 60, PASSWORD = 62, COMM = 70, BUCKETS = 112, HASH_INDEX = 114;
constexpr uint32_t VERSION = 118;
}  // namespace archdr

// One message: head (32 bytes), items, body, trailing items, all unscrambled.
struct Message {
    std::vector<uint8_t> head;  // head and items: head length bytes
    std::vector<uint8_t> body;
    std::vector<uint8_t> trailer;

    uint32_t total() const { return static_cast<uint32_t>(head.size() + body.size() + trailer.size()); }
};

// Checks a 32-byte head: head length 32..4096, trailing items not negative and within 4096
// together with the head; `strict` also asks for a use count >= 1 and type 'M' or 'F'.
// Fills the head length and the trailing items' offset and length.
bool msg_head_ok(const uint8_t* head, bool strict, uint32_t& head_len, uint32_t& trailer_at, uint32_t& trailer_len);
// The items (after the 32-byte head) followed by the trailing items end exactly at their end.
bool msg_items_ok(const std::vector<uint8_t>& head_items, const std::vector<uint8_t>& trailer);

// Reads and checks the message file `prefix` + MSGnnnnn (false: cannot be read).
bool msg_file_read(const std::string& prefix, uint32_t number, Message& out);

// Writes the archive; 0 done, 4 disk error, -2 Esc.
int archive_write(const OldMailbox& mb, const std::string& path, uint32_t& exported, uint32_t& unreadable);
// The export with its messages: 0 done, 1 failure, 2 Esc.
int archive_export(const OldMailbox& mb, const std::string& path);

// The archive opened for the import.
class ArchiveReader {
public:
    ~ArchiveReader();
    // false: the archive cannot be opened (`missing` set) or is not an archive.
    bool open(const std::string& path, bool& missing);
    const Image& image() const { return img_; }
    uint32_t first_record() const { return first_record_; }
    // Reads and checks the record at `offset`; false when it is damaged or cut short.
    bool read_record(uint32_t offset, Message& out);
    void close();

private:
    // n bytes at offset, from the window of the archive read last when they lie in it: the
    // records are read in order, so one read serves many.
    bool fetch(uint32_t offset, void* out, size_t n);

    uint16_t fd_ = 0;
    uint64_t file_size_ = 0;
    Image img_;
    uint32_t first_record_ = 0;
    std::vector<uint8_t> window_;
    uint64_t window_at_ = 0;
};

}  // namespace mbx

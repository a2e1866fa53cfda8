// The old-format mailbox of a remote user: MBOXDATA (his directory, inbox and lists),
// FOLDDATA (his folders), both version 3 paged files without encipherment, and one file per
// message named MSG + five decimal digits.
#pragma once

#include <cstdint>
#include <string>

#include "image.h"

namespace mbx {

// Header fields of MBOXDATA and FOLDDATA.
namespace oldhdr {
constexpr uint32_t END = 0, FIRST_ENTRY = 10, NUMBER_INDEX = 14, INBOX = 18, LISTS = 24;
constexpr uint32_t PASSWORD_LEN = 38, PASSWORD = 40, COMM = 48, BUCKETS = 78, HASH_INDEX = 80;
constexpr uint32_t OWNER = 88, FOLD_WORD = 28, FOLDERS = 30, VERSION = 92;
}  // namespace oldhdr

// Directory entry of the old mailbox (36 bytes read).
struct OldEntry {
    static constexpr uint32_t SIZE = 36;
    uint32_t next = 0;
    uint16_t name_len = 0;
    uint32_t name_ptr = 0;
    uint32_t user = 0;
    uint16_t addr_len = 0;
    uint32_t addr_ptr = 0;
    uint32_t po_user = 0;
    uint16_t comment_len = 0;
    uint32_t comment_ptr = 0;
    uint16_t flags = 0;

    static OldEntry decode(const Image& img, uint32_t at);
};

// Folder or list record: next, name, members, messages.
struct OldList {
    static constexpr uint32_t SIZE = 22;
    uint32_t next = 0;
    uint16_t name_len = 0;
    uint32_t name_ptr = 0;
    uint16_t members = 0;
    uint32_t first_member = 0;
    uint16_t messages = 0;
    uint32_t first_message = 0;

    static OldList decode(const Image& img, uint32_t at);
};

// Old member record: next +0, user number +4, flags +8, previous +10, name +14/+16.
// Old message list entry: next +0, message number +4 (0 for an empty slot), flags +8.
constexpr uint32_t OLD_MEMBER_SIZE = 20, OLD_MSGENTRY_SIZE = 10;

// Names: "last\0first" with an optional final NUL in the old mailbox.
std::string name_natural(const std::string& record);   // "first last" or "last"
std::string name_show(const std::string& record);      // "last, first" or "last"
// The record as the current directory format keeps it: no final NUL after a first name.
std::string name_current(const std::string& record);
// Normalises a typed name into a record with its terminating NUL.
std::string name_normalise(const std::string& typed);
bool equal_nocase(const std::string& a, const std::string& b);

struct OldMailbox {
    Image mbox, fold;
    std::string msg_prefix;  // prepended to MSGnnnnn
    uint32_t owner_entry = 0;
    uint32_t entry_count = 0;
    uint8_t comm[8] = {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20};
};

enum class OpenResult { Ok, CannotAccess, Incompatible, NoOwner, Damaged };

// Loads both files from `dir` (a DOS path prefix, possibly empty). `fold_dir` may differ.
OpenResult mailbox_open(OldMailbox& mb, const std::string& mbox_dir, const std::string& fold_dir);
// The entry of a user number through the user-number index, 0 when none.
uint32_t mailbox_entry_by_number(const OldMailbox& mb, uint32_t n);
// The entry whose name matches the record (either order of first and last name), 0 when none.
uint32_t mailbox_find_name(const OldMailbox& mb, const std::string& record);
bool mailbox_password_match(const OldMailbox& mb, const std::string& typed);
// Walks every chain and text the export and the import will read; throws Damaged.
void mailbox_validate(const OldMailbox& mb);
// Counts the entries of the name list; reads the communications record.
void mailbox_scan(OldMailbox& mb);

}  // namespace mbx

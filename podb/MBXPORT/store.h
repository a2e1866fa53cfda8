// Storing imported data into the new post office: directory entries (with their user files),
// the owner's lists, folders, members and message references, and the messages themselves.
// Every change of a file happens between its lock and unlock.
#pragma once

#include <cstdint>
#include <map>
#include <functional>
#include <string>

#include "archive.h"
#include "pagefile.h"
#include "podb/dirfmt.h"

namespace mbx {

// DIR_ENTRY fields.
namespace dirent {
constexpr uint32_t SIZE = 38, NEXT = 0, NAME_LEN = 4, NAME = 6, NUMBER = 10, TEXT_LEN = 22, TEXT = 24;
constexpr uint32_t FLAGS = 28, ADDRESS = 30, PREV = 34;
}  // namespace dirent
constexpr uint32_t MAX_ENTRIES = 493214;

enum class Kind : char { PostOffice = 'P', Remote = 'R', Local = 'L' };

// Free space on the post office's drive, asked of DOS again only when what is known of it,
// less what the run has taken since, comes near the space wanted (and every 256 messages):
// a query per message would cost more than the message.
class FreeSpace {
public:
    // True when `space` bytes are free; they are then counted as taken.
    bool enough(uint32_t space, const std::function<uint64_t()>& query);

private:
    static constexpr uint64_t kMargin = 4u << 20;
    static constexpr int kRefresh = 256;
    bool known_ = false;
    uint64_t free_ = 0;
    int uses_ = 0;
};

struct PostOffice {
    std::string dir;  // with its trailing separator
    PageFile zunt;
    uint16_t store = 0;  // MLANDATA's DOS handle, bound to the store's key slot
    uint8_t comm[8] = {};
    // Insertion hint: the entry stored last and the locator's answer for it.
    uint32_t hint_entry = 0, hint_start = 0;
    uint32_t last_user = 0, last_message = 0;
    FreeSpace free_space;

    ~PostOffice();
    std::string user_file_name(uint32_t number) const;
    void close();
};

// The five characters of a user file's name.
std::string user_file_stem(uint32_t number);

// Name comparison: 1 when a sorts before b, -1 after, 0 when b's characters begin a.
int str_compare_nocase(const std::string& a, const std::string& b);

uint32_t entry_store(PostOffice& po, const std::string& name, Kind kind, const std::string& location,
                     const std::string& comment);
uint32_t dir_find_by_name(PostOffice& po, const std::string& record);
std::string entry_name(PageFile& f, uint32_t entry);
void dir_check(PostOffice& po);

// A user file's lists and folders (kind 2 lists, 3 folders; 1 the inbox).
struct UserFile {
    PageFile file;
    std::map<uint32_t, uint32_t> tails;  // list record -> last message reference appended
};
uint32_t list_find(UserFile& u, int kind, const std::string& name);
uint32_t list_create(UserFile& u, int kind, const std::string& name);
uint32_t member_add(UserFile& u, uint32_t list, uint32_t number, const std::string& name);
void msgref_add(UserFile& u, uint32_t list, uint32_t number, uint32_t id, uint16_t flags);

// Free bytes on the drive of a host directory; replaceable so that a full disk can be tested.
extern uint64_t (*g_disk_free)(const std::string& dir);

// Stores a message into MLANDATA; false when it cannot be given space (undeliverable).
bool msg_store(PostOffice& po, const Message& m, uint32_t& number, uint32_t& id);
// Lowers a message's use count, never below 0, and frees it at 0.
void msg_release(PostOffice& po, uint32_t number, uint32_t id);

void user_file_create(PostOffice& po, uint32_t entry);

}  // namespace mbx

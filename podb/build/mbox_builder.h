// Writes an old-format mailbox for tests: MBOXDATA (header, owner, directory entries of every
// kind with addresses, post office links and comments, the name hash, the user-number index,
// the inbox and the mailing lists with members), FOLDDATA (the folders) and message files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mboxb {

struct Entry {
    std::string last, first;  // first may be empty
    uint32_t user = 0;
    uint16_t flags = 0;       // 0x2 post office, 0x40 alias; flags & 11 == 1 remote
    std::string address;
    uint32_t po_user = 0;
    std::string comment;
};

struct MsgRef {
    uint32_t number;
    uint16_t flags = 0;
};

struct Folder {
    std::string name;
    std::vector<MsgRef> messages;
    std::vector<uint32_t> members;  // user numbers (lists only)
};

struct Mailbox {
    std::vector<Entry> entries;
    uint32_t owner = 1;
    std::string password = "SECRET";
    bool has_comm = true;
    uint8_t comm[8] = {0, 0, 0, 0, 0, 1, 4, 2};  // port index 1, 9600, modem
    Folder inbox{"Inbox", {}, {}};
    std::vector<Folder> folders, lists;
    uint16_t buckets = 4;
    uint16_t version = 3;
};

// A mailbox of Olga Owner (user 5, password SECRET) with an entry of every kind (a second
// local user, remote users, a post office and users at it, an alias), an inbox of messages 1
// and 2, the folders Work (3 to 5) and Archive (6) and the list Team.
Mailbox sample();

// Writes MBOXDATA and FOLDDATA into `dir` (a host directory with trailing '/').
void write_mailbox(const std::string& dir, const Mailbox& mb);
// Writes MSGnnnnn: a head, the items, the body and the trailing items; `type` 'M' or 'F'.
void write_message(const std::string& dir, uint32_t number, const std::string& body, char type = 'M',
                   const std::vector<std::string>& items = {"subject"}, const std::string& trailer = "tr");
// Writes MSGnnnnn with a head whose length is out of range: it cannot be read.
void write_unreadable(const std::string& dir, uint32_t number);
// The raw MSG file content write_message would write.
std::vector<uint8_t> message_bytes(const std::string& body, char type, const std::vector<std::string>& items,
                                   const std::string& trailer);

}  // namespace mboxb

// Post offices of the QVENGINE stand-in, written from its layout: a directory with
// POSTOFF.INI, DIRECTRY.TAB and FOLDERS/<a>-<b>/<n>.ITM (.TXT, .FAX) items. ReadEntries
// reads DIRECTRY.TAB back, so tests see what the engine wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pofix {

struct Entry {
    uint32_t id = 0;
    uint16_t flags = 0;
    char location = 'L';
    std::string name, comments, address;
    bool operator==(const Entry&) const = default;
};

struct Item {
    uint16_t type = 3;
    std::string name = "QVZUPDAT";
    std::string sender;
    std::string text;
    std::string fax;  // raw bytes of the fax file; empty = none
};

struct PostOfficeBuilder {
    std::string name = "HQ";
    long capacity = -1;  // -1 = no Capacity key
    std::vector<Entry> entries;
    struct Folder {
        uint16_t a, b;
        std::vector<Item> items;
    };
    std::vector<Folder> folders;

    // Adds an entry with the next id (one more than the largest so far).
    PostOfficeBuilder& Add(const std::string& entryName, char location = 'L', uint16_t flags = 0,
                           const std::string& address = "", const std::string& comments = "");
    PostOfficeBuilder& AddItem(uint16_t a, uint16_t b, Item item);
    // Writes the post office into `directory` (created when missing).
    void Write(const std::string& directory) const;
};

// DIRECTRY.TAB of `directory` as entries, in file order.
std::vector<Entry> ReadEntries(const std::string& directory);
const Entry* FindEntry(const std::vector<Entry>& entries, const std::string& name);

// A fax file: pages of {128-byte header, line-doubling word, rows}.
struct FaxPage {
    std::vector<uint8_t> header;  // padded or cut to 128 bytes
    uint16_t lineDoubling = 0;
    std::vector<std::vector<uint8_t>> rows;
};
std::string FaxBytes(const std::vector<FaxPage>& pages);

}  // namespace pofix

/*
 * Builds a post office in memory, writes it out as a directory of text files, and reads the entry
 * table back into the same Entry type. Add and AddItem only grow the builder's vectors; nothing
 * reaches the disk until Write. FaxBytes makes a byte string that can serve as an Item's fax,
 * which Write stores unchanged.
 */
#include "postoffice.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace pofix {

PostOfficeBuilder& PostOfficeBuilder::Add(const std::string& entryName, char location, uint16_t flags,
                                          const std::string& address, const std::string& comments) {
    uint32_t id = 1;
    // Takes the largest id plus one, not the count, so ids set by hand stay unique: entries 1 and
    // 7 give 8, an empty list gives 1.
    for (const Entry& e : entries) id = std::max(id, e.id + 1);
    entries.push_back(Entry{id, flags, location, entryName, comments, address});
    return *this;
}

// Items for the same a and b join one Folder. Two folders with the same pair would share a
// directory, and Write would number both from 1 and overwrite files.
PostOfficeBuilder& PostOfficeBuilder::AddItem(uint16_t a, uint16_t b, Item item) {
    for (Folder& f : folders)
        if (f.a == a && f.b == b) {
            f.items.push_back(std::move(item));
            return *this;
        }
    folders.push_back(Folder{a, b, {std::move(item)}});
    return *this;
}

void PostOfficeBuilder::Write(const std::string& directory) const {
    namespace fs = std::filesystem;
    fs::create_directories(directory);
    // Binary mode keeps line ends as written: CR LF here, a bare LF in the table.
    std::ofstream ini(directory + "/POSTOFF.INI", std::ios::binary);
    ini << "[Post Office]\r\nName=" << name << "\r\n";
    if (capacity >= 0) ini << "Capacity=" << capacity << "\r\n";
    std::ofstream tab(directory + "/DIRECTRY.TAB", std::ios::binary);
    for (const Entry& e : entries)
        tab << e.id << '\t' << e.flags << '\t' << e.location << '\t' << e.name << '\t' << e.comments << '\t' << e.address
            << '\n';
    for (const Folder& f : folders) {
        std::string dir = directory + "/FOLDERS/" + std::to_string(f.a) + "-" + std::to_string(f.b);
        fs::create_directories(dir);
        for (size_t i = 0; i < f.items.size(); ++i) {
            const Item& item = f.items[i];
            // File numbers start at 1, so the first item of folder 2-5 becomes FOLDERS/2-5/1.ITM.
            std::string stem = dir + "/" + std::to_string(i + 1);
            std::ofstream(stem + ".ITM", std::ios::binary)
                << "Type=" << item.type << "\r\nName=" << item.name << "\r\nSender=" << item.sender << "\r\n";
            std::ofstream(stem + ".TXT", std::ios::binary) << item.text;
            if (!item.fax.empty()) std::ofstream(stem + ".FAX", std::ios::binary) << item.fax;
        }
    }
}

std::vector<Entry> ReadEntries(const std::string& directory) {
    std::vector<Entry> out;
    std::ifstream in(directory + "/DIRECTRY.TAB", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        // getline yields no field after a trailing tab, so a row with an empty address splits into
        // five fields and needs the padding to six.
        std::vector<std::string> f;
        std::stringstream s(line);
        std::string field;
        while (std::getline(s, field, '\t')) f.push_back(field);
        while (f.size() < 6) f.emplace_back();
        // Id and flags must be numeric, since stoul throws on an empty or non-numeric field.
        out.push_back(Entry{static_cast<uint32_t>(std::stoul(f[0])), static_cast<uint16_t>(std::stoul(f[1])),
                            f[2].empty() ? '\0' : f[2][0], f[3], f[4], f[5]});
    }
    return out;
}

// The result points into the caller's vector and is valid only while that vector lives unchanged;
// the first match wins.
const Entry* FindEntry(const std::vector<Entry>& entries, const std::string& name) {
    for (const Entry& e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

std::string FaxBytes(const std::vector<FaxPage>& pages) {
    std::string out;
    // Low byte first: 1728 (0x06C0) is written as C0 06.
    auto word = [&](size_t w) {
        out.push_back(static_cast<char>(w & 0xFF));
        out.push_back(static_cast<char>(w >> 8 & 0xFF));
    };
    for (const FaxPage& p : pages) {
        std::string header(p.header.begin(), p.header.end());
        // The fixed length puts the line-doubling word at byte 128 of its page.
        header.resize(128, '\0');
        out += header;
        word(p.lineDoubling);
        for (const auto& row : p.rows) {
            word(row.size());
            out.append(row.begin(), row.end());
        }
    }
    return out;
}

}  // namespace pofix

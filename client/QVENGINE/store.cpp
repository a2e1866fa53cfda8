/*
 * Reads a post office directory from disk into memory and writes its entry table back.
 * LoadPostOffice takes the name and capacity from POSTOFF.INI, then turns the tab-separated lines
 * of DIRECTRY.TAB into entries indexed by id and by lower-case name. SavePostOffice writes the
 * same six fields in the same order, so a change to one side must be matched in the other.
 * LoadFolder relies on the directory path that LoadPostOffice stored, and reads the item files
 * afresh at each call.
 */
#include "store.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qvengine {

namespace {

// The value of `key=` among `text`'s lines within [section] (or anywhere when `section` is
// null), keys without regard to case.
bool iniValue(const std::string& text, const char* section, const char* key, std::string& out) {
    std::istringstream in(text);
    std::string line;
    bool inSection = section == nullptr;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            size_t end = line.find(']');
            // In "[Post Office]" the ']' is at 12, so the 11 characters from position 1 are
            // compared. A header without ']' matches no section.
            inSection = section && end != std::string::npos && strcasecmp(line.substr(1, end - 1).c_str(), section) == 0;
            continue;
        }
        size_t eq = line.find('=');
        if (!inSection || eq == std::string::npos) continue;
        std::string k = line.substr(0, eq);
        while (!k.empty() && k.back() == ' ') k.pop_back();
        if (strcasecmp(k.c_str(), key) == 0) {
            // The first match wins. The value keeps its spaces, so "Capacity= 100" yields " 100",
            // which parseNumber refuses.
            out = line.substr(eq + 1);
            return true;
        }
    }
    return false;
}

bool parseNumber(const std::string& s, unsigned long max, unsigned long& out) {
    // strtoul would also accept signs and leading spaces, hence the digit test. Ten digits is the
    // length of 4294967295.
    if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::strtoul(s.c_str(), nullptr, 10);
    return out <= max;
}

// N tabs give N + 1 fields, empty ones included, so an empty comment still counts towards the six
// that parseEntry expects.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> f;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return f;
        start = tab + 1;
    }
}

bool parseEntry(const std::string& line, Entry& e) {
    std::vector<std::string> f = splitTabs(line);
    unsigned long id, flags;
    // Ids stop at 0xFFFFFFFE so that LoadPostOffice can form id + 1 without wrapping to 0.
    if (f.size() != 6 || !parseNumber(f[0], 0xFFFFFFFEul, id) || id == 0 || !parseNumber(f[1], 0xFFFF, flags) ||
        f[2].size() != 1)
        return false;
    if (f[3].empty() || f[3].size() >= ME_NAME_SIZE || f[4].size() >= ME_COMMENTS_SIZE || f[5].size() >= ME_ADDRESS_SIZE)
        return false;
    e.id = static_cast<DWORD>(id);
    e.flags = static_cast<WORD>(flags);
    e.location = static_cast<unsigned char>(f[2][0]);
    e.name = f[3];
    e.comments = f[4];
    e.address = f[5];
    return true;
}

}  // namespace

std::string LowerName(const std::string& s) {
    std::string r = s;
    // ASCII letters only, independent of the locale; other bytes pass unchanged into the byName
    // key.
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return r;
}

bool StorableText(LPCSTR s, size_t size) {
    if (!s) return false;
    size_t n = strnlen(s, size);
    // strnlen returns `size` when it meets no NUL, so the length test must come first: strpbrk
    // needs a terminated string.
    return n < size && strpbrk(s, "\t\r\n") == nullptr;
}

bool ReadWholeFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    // An empty file sets the fail bit on `s`, not on `in`, so it counts as read, with `out` empty.
    return !in.bad();
}

bool LoadPostOffice(const std::string& directory, PostOffice& po) {
    po = PostOffice{};
    po.directory = directory;
    while (po.directory.size() > 1 && po.directory.back() == '/') po.directory.pop_back();
    std::string ini, dir, value;
    if (!ReadWholeFile(po.directory + "/POSTOFF.INI", ini) || !iniValue(ini, "Post Office", "Name", po.name) ||
        po.name.size() >= ME_NAME_SIZE)
        return false;
    unsigned long capacity;
    // Without a Capacity line the default of 65000 stands; a malformed one fails the whole load.
    if (iniValue(ini, "Post Office", "Capacity", value)) {
        if (!parseNumber(value, 0xFFFFFFFFul, capacity)) return false;
        po.capacity = capacity;
    }
    if (!ReadWholeFile(po.directory + "/DIRECTRY.TAB", dir)) return false;
    std::istringstream in(dir);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        Entry e;
        if (!parseEntry(line, e)) return false;
        std::string key = LowerName(e.name);
        // A repeated id, or two names differing only in ASCII case, would leave the two indexes
        // disagreeing, so the load fails.
        if (po.entries.count(e.id) || po.byName.count(key)) return false;
        po.byName[key] = e.id;
        // One past the highest id read: ids 3 and 7 give 8.
        po.nextId = std::max<DWORD>(po.nextId, e.id + 1);
        po.entries[e.id] = std::move(e);
    }
    return true;
}

bool SavePostOffice(PostOffice& po) {
    std::string out;
    for (const auto& [id, e] : po.entries) {
        char head[40];
        snprintf(head, sizeof head, "%u\t%u\t", static_cast<unsigned>(id), static_cast<unsigned>(e.flags));
        out += head;
        out += static_cast<char>(e.location);
        out += '\t' + e.name + '\t' + e.comments + '\t' + e.address + '\n';
    }
    std::string final = po.directory + "/DIRECTRY.TAB";
    std::string temp = po.directory + "/DIRECTRY.XXXXXX";
    // The temporary file lies in the same directory because rename cannot cross file systems.
    int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    const char* p = out.data();
    size_t n = out.size();
    bool ok = true;
    while (n && ok) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped.
        ssize_t w = write(fd, p, n);
        if (w <= 0) ok = false;
        else p += w, n -= static_cast<size_t>(w);
    }
    // The data is flushed before the rename, so that the final name does not come to stand for
    // unwritten contents after a crash.
    ok = fsync(fd) == 0 && ok;
    close(fd);
    if (!ok || rename(temp.c_str(), final.c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    po.dirty = false;
    return true;
}

std::vector<Item> LoadFolder(const PostOffice& po, WORD a, WORD b) {
    std::string folder = po.directory + "/FOLDERS/" + std::to_string(a) + "-" + std::to_string(b);
    std::vector<std::pair<unsigned long, std::string>> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* de = readdir(d)) {
            std::string n = de->d_name;
            // Five characters is the least that holds one digit and ".ITM".
            if (n.size() < 5 || strcasecmp(n.c_str() + n.size() - 4, ".ITM") != 0) continue;
            unsigned long number;
            if (parseNumber(n.substr(0, n.size() - 4), 0xFFFFFFFFul, number)) names.emplace_back(number, n);
        }
        closedir(d);
    }
    // Sorting by number puts 2.ITM before 10.ITM; equal numbers such as 1.ITM and 01.ITM fall back
    // to the file name.
    std::sort(names.begin(), names.end());
    std::vector<Item> items;
    for (const auto& [number, file] : names) {
        std::string text, value;
        if (!ReadWholeFile(folder + "/" + file, text)) continue;
        Item item;
        unsigned long type = 0;
        // A missing Type means 0, but a malformed one drops the item.
        if (iniValue(text, nullptr, "Type", value) && !parseNumber(value, 0xFFFF, type)) continue;
        item.type = static_cast<WORD>(type);
        iniValue(text, nullptr, "Name", item.name);
        iniValue(text, nullptr, "Sender", item.sender);
        if (item.name.size() >= ME_NAME_SIZE) item.name.resize(ME_NAME_SIZE - 1);
        if (item.sender.size() >= ME_NAME_SIZE) item.sender.resize(ME_NAME_SIZE - 1);
        // The stem keeps the digits as spelled, so 007.ITM pairs with 007.TXT and 007.FAX.
        std::string stem = folder + "/" + file.substr(0, file.size() - 4);
        if (access((stem + ".TXT").c_str(), R_OK) == 0) item.textPath = stem + ".TXT";
        if (access((stem + ".FAX").c_str(), R_OK) == 0) item.faxPath = stem + ".FAX";
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace qvengine

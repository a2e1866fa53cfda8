/*
 * Locates the help, resource or printer file by configuration keys or default names, then loads
 * one program's strings from the resource file into g_res. res_locate yields a path, res_open
 * reads the groups of a program type together with group 0 and checks the version stamp, and
 * res_string answers from memory with the file already closed. The pointers res_string returns
 * point into g_res, so they die at the next res_open or res_close; res_load_names copies the texts
 * and so outlasts both.
 */
#include "resource.h"

#include <algorithm>
#include <array>

#include "config.h"
#include "dosio.h"
#include "podb/le.h"
#include "textutil.h"

namespace porepack {

namespace {

// Maps a program type to the inclusive run of groups it loads besides group 0: type 1 takes groups
// 1 to 4, type 9 just group 5.
struct GroupRange {
    int type, first, last;
};
constexpr std::array<GroupRange, 9> kGroups{{
    {1, 1, 4}, {2, 6, 7}, {3, 10, 10}, {4, 11, 11}, {7, 8, 8},
    {8, 9, 9}, {9, 5, 5}, {11, 12, 12}, {19, 13, 13},
}};

// One loaded block: the groups first..last, each kept with its own bytes.
struct Block {
    int first = 0;
    std::vector<std::vector<uint8_t>> groups;
};

// loaded turns true only after the blocks are read and the stamp has matched; until then
// res_string answers "".
struct State {
    Block program, common;
    bool loaded = false;
};
State g_res;

// The file starts with the words 0xAD9C, 1, 1.
bool has_magic(const std::string& path) {
    const uint16_t h = io::open(path, io::OPEN_READ_SHARED);
    if (h == 0) return false;
    uint8_t head[6];
    // The length test comes first, so a file shorter than six bytes fails before head is
    // interpreted.
    const bool ok = io::read(h, head, 6) == 6 && podb::le::get16(head) == RI_MAGIC &&
                    podb::le::get16(head + 2) == 1 && podb::le::get16(head + 4) == 1;
    io::close(h);
    return ok;
}

bool opens(const std::string& path) {
    const uint16_t h = io::open(path, io::OPEN_READ_SHARED);
    if (h == 0) return false;
    io::close(h);
    return true;
}

// Replaces the extension of a file name, or appends it.
std::string with_extension(const std::string& name, const std::string& ext) {
    // Expects a name without its directory, since a dot in a directory name would otherwise be
    // taken for the extension. "ADMIN.OLD" with ".RI" gives "ADMIN.RI".
    const size_t dot = name.rfind('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + ext;
}

}  // namespace

int res_locate(std::string& found, const std::string& program_dir, int kind,
               std::vector<std::string>* tried) {
    struct KindInfo {
        // Tried in order; the first key that gives a usable value wins.
        const char* keys[3];
        const char* ext;
        const char* def;
        bool cut_later;  // a value found under a later key keeps only its directory
    };
    static const KindInfo kinds[3] = {
        {{"Admin Help", "Admin Resource", "Resource"}, ".HLP", "ADMIN.HLP", true},
        {{"Admin Resource", "Admin Help", "Resource"}, ".RI", "ADMIN.RI", true},
        {{"Printer DB", "Resource", "Help"}, ".PDB", "GRAVO.PDB", false},
    };
    found.clear();
    if (kind < 1 || kind > 3) return RES_NOT_FOUND;
    const KindInfo& k = kinds[kind - 1];

    std::string value;
    for (int i = 0; i < 3 && value.empty(); ++i) {
        value = cfg_get_expanded("Common Parameters", k.keys[i], "", 80);
        if (!value.empty() && i > 0 && k.cut_later) {
            const size_t dir = path_dir_length(value);
            // The later key names a file of another kind, so just its directory is of use:
            // "C:\PO\ADMIN.RI" found while looking for help becomes "C:\PO\ADMIN.HLP". A value
            // without a directory is emptied, which lets the loop go on to the next key.
            value = dir == 0 ? std::string() : value.substr(0, dir) + k.def;
        }
    }

    std::vector<std::string> candidates;
    if (value.empty()) {
        candidates.push_back(program_dir + k.def);
    } else {
        const size_t dir_len = path_dir_length(value);
        const std::string dir = value.substr(0, dir_len);
        const std::string name = with_extension(value.substr(dir_len), k.ext);
        // The configured name is tried in both directories before the default name is. If the
        // configured directory is program_dir, or the name is the default, the same path occurs
        // twice, in `tried` too.
        candidates = {dir + name, program_dir + name, dir + k.def, program_dir + k.def};
    }
    for (const std::string& c : candidates) {
        if (tried) tried->push_back(c);
        // A resource file must also begin with the right words, so a wrong file is passed over and
        // the search goes on; for the other kinds it is enough that the file opens.
        if (kind == RES_KIND_RESOURCE ? has_magic(c) : opens(c)) {
            found = c;
            return RES_OK;
        }
    }
    return RES_NOT_FOUND;
}

int res_open(const std::string& path, int program_type) {
    // Drops the earlier strings first, so a failed open leaves nothing loaded, not the old file.
    res_close();
    const auto range = std::find_if(kGroups.begin(), kGroups.end(),
                                    [&](const GroupRange& g) { return g.type == program_type; });
    if (range == kGroups.end()) return RES_DAMAGED;
    const uint16_t h = io::open(path, io::OPEN_READ_SHARED);
    if (h == 0) return RES_NOT_FOUND;

    auto read_exact = [&](uint32_t offset, void* buf, size_t n) {
        return io::seek(h, offset) && io::read(h, buf, n) == n;
    };
    int result = RES_DAMAGED;
    // Runs once; each break leads to the common end, which closes the handle and settles g_res.
    do {
        uint8_t head[8];
        if (!read_exact(0, head, 8) || podb::le::get16(head) != RI_MAGIC) break;
        const uint16_t n = podb::le::get16(head + 6);
        // Groups count from 0, so the last one needed must be below n: type 4 needs group 11 and
        // thus n of at least 12.
        if (n <= range->last) break;  // the type's groups are not listed
        std::vector<uint8_t> sizes_raw(2u * n);
        if (!read_exact(8, sizes_raw.data(), sizes_raw.size())) break;
        std::vector<uint32_t> sizes(n), offsets(n);
        // Group data follows the 8-byte head and the size table, at 8 + 28 = 36 for 14 groups. The
        // file holds no offsets, so each one is the sum of the sizes before it.
        uint32_t at = 8u + 2u * n;
        for (uint16_t g = 0; g < n; ++g) {
            sizes[g] = podb::le::get16(&sizes_raw[2u * g]);
            offsets[g] = at;
            at += sizes[g];
        }
        auto load = [&](Block& b, int first, int last) {
            b.first = first;
            b.groups.clear();
            for (int g = first; g <= last; ++g) {
                std::vector<uint8_t> bytes(sizes[g]);
                if (!read_exact(offsets[g], bytes.data(), bytes.size())) return false;
                b.groups.push_back(std::move(bytes));
            }
            return true;
        };
        try {
            if (!load(g_res.program, range->first, range->last) || !load(g_res.common, 0, 0))
                break;
        } catch (const std::bad_alloc&) {
            result = RES_NO_MEMORY;
            break;
        }
        static const uint8_t stamp[4] = {0x05, 0x00, 0x00, 0x01};
        const std::vector<uint8_t>& g0 = g_res.common.groups[0];
        bool version_ok = false;
        if (g0.size() >= 2) {
            const uint16_t off = podb::le::get16(g0.data());
            // off is compared with the size before the subtraction, which is unsigned and would
            // wrap for an offset past the group.
            version_ok = off <= g0.size() && g0.size() - off >= 4 &&
                         std::equal(stamp, stamp + 4, g0.begin() + off);
        }
        result = version_ok ? RES_OK : RES_BAD_VERSION;
    } while (false);
    io::close(h);
    if (result == RES_OK) g_res.loaded = true;
    else g_res = State{};
    return result;
}

std::string res_error_text(int result) {
    switch (result) {
    case RES_NOT_FOUND: return "R0002  Resource file not found.";
    case RES_NO_MEMORY: return "R0001  Insufficient memory to load resource file.";
    case RES_BAD_VERSION: return "R0003  Resource file version incorrect.";
    case RES_DAMAGED: return "R0004  Resource file corrupted.";
    default: return "";
    }
}

const char* res_string(uint16_t id) {
    if (!g_res.loaded) return "";
    // For type 4, id 2817 is 11 * 256 + 1: group 11 less first 11 gives index 0, and the offset is
    // read at byte 2 of that group. Id 300 gives 1 - 11, a negative index, and so "".
    const Block& b = id < 256 ? g_res.common : g_res.program;
    const int index = id / 256 - b.first;
    if (index < 0 || static_cast<size_t>(index) >= b.groups.size()) return "";
    const std::vector<uint8_t>& g = b.groups[static_cast<size_t>(index)];
    const size_t entry = 2u * (id % 256);
    if (entry + 2 > g.size()) return "";
    const uint16_t off = podb::le::get16(&g[entry]);
    // The terminating NUL must lie inside the group, because callers read the result as a C
    // string.
    if (off >= g.size() || std::find(g.begin() + off, g.end(), 0) == g.end()) return "";
    return reinterpret_cast<const char*>(g.data() + off);
}

void res_load_names(std::vector<std::string>& table, const uint16_t* ids, size_t count) {
    table.resize(count);
    // An id that is not found leaves an empty name in its place, so table[i] still belongs to
    // ids[i].
    for (size_t i = 0; i < count; ++i) table[i] = res_string(ids[i]);
}

void res_close() { g_res = State{}; }

}  // namespace porepack

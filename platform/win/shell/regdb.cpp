// SHELL's registration database: a key tree kept in a file of our own, read whole for
// every call and rewritten atomically after every change. Handles name key paths, so a
// handle to a deleted key answers ERROR_BADKEY instead of reaching freed memory.
#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/internal.h"
#include "win/kernel.h"
#include "win/shell.h"

namespace {

// Keeps a tree of named keys, each with one string value, in a single file. A call turns its
// handle and sub-path into a list of names, loads and decodes the whole file, walks the tree by
// those names, and encodes and replaces the file if something changed. No tree outlives a call;
// only the table of open handles stays in memory. Two locks guard this: the database lock is taken
// first and covers load to save, the handle lock is taken second and covers the table.
constexpr char kMagic[8] = {'S', 'H', 'C', 'C', '3', '.', '1', '0'};
constexpr size_t kMaxFile = 16u << 20;
constexpr size_t kMaxName = 255, kMaxValue = 65535;

// A key owns its children through unique_ptr, so erasing one frees its whole subtree. The pointers
// also keep each Key at a fixed address while kids grows, which decode and make rely on when they
// hold a Key*.
struct Key {
    std::string name, value;
    std::vector<std::unique_ptr<Key>> kids;
    // Names match without regard to case, but the spelling used at creation is the one stored.
    Key* child(const std::string& n) const {
        for (auto& k : kids)
            if (strcasecmp(k->name.c_str(), n.c_str()) == 0) return k.get();
        return nullptr;
    }
};

std::string dbPath() {
    // An empty WIN_REGDB counts as unset.
    if (const char* p = getenv("WIN_REGDB"); p && *p) return win::kernel::HostPath(p);
    return win::kernel::WindowsDirectory() + "/REG.DAT";
}

// ---------------------------------------------------------------- file layout
// "SHCC3.10", DWORD key count, then depth-first: WORD depth, WORD name length, name,
// DWORD value length, value (all little-endian).
void put16(std::string& o, unsigned v) { o += char(v & 0xFF), o += char((v >> 8) & 0xFF); }
void put32(std::string& o, uint32_t v) { put16(o, v & 0xFFFF), put16(o, v >> 16); }

// Writes each child ahead of its own children, which lets decode rebuild the tree from depths
// alone. The root is never written; its children have depth 0.
void encodeKey(std::string& o, const Key& k, unsigned depth, uint32_t& count) {
    for (auto& c : k.kids) {
        put16(o, depth);
        put16(o, unsigned(c->name.size()));
        o += c->name;
        put32(o, uint32_t(c->value.size()));
        o += c->value;
        ++count;
        encodeKey(o, *c, depth + 1, count);
    }
}

// The body is built first because the key count, which comes before it in the file, is known only
// after the walk.
std::string encode(const Key& root) {
    std::string body;
    uint32_t count = 0;
    encodeKey(body, root, 0, count);
    std::string o(kMagic, sizeof kMagic);
    put32(o, count);
    return o + body;
}

// Bounded reads over the file's bytes: every field is checked against what is left.
struct Reader {
    const std::string& b;
    size_t at = 0;
    bool take(size_t n, const char** p) {
        // Comparing with what is left, not adding n to at, cannot overflow; at never passes the
        // size, so the subtraction cannot wrap.
        if (n > b.size() - at) return false;
        *p = b.data() + at;
        at += n;
        return true;
    }
    bool u16(unsigned* v) {
        const char* p;
        if (!take(2, &p)) return false;
        *v = unsigned(uint8_t(p[0])) | unsigned(uint8_t(p[1])) << 8;
        return true;
    }
    bool u32(uint32_t* v) {
        unsigned lo, hi;
        if (!u16(&lo) || !u16(&hi)) return false;
        *v = lo | uint32_t(hi) << 16;
        return true;
    }
};

// False for any damage: bad magic, a count that disagrees, a depth that jumps, an empty,
// over-long or backslashed name, a repeated sibling name, bytes left over.
bool decode(const std::string& bytes, Key* root) {
    // 12 bytes are the magic and the count, the least a file with no keys can hold.
    if (bytes.size() < 12 || memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) return false;
    Reader r{bytes, sizeof kMagic};
    uint32_t count;
    if (!r.u32(&count)) return false;
    std::vector<Key*> path{root};  // path[d] is the parent of keys at depth d
    for (uint32_t i = 0; i < count; ++i) {
        unsigned depth, len;
        uint32_t vlen;
        const char *name, *value;
        // A depth may be at most one more than that of the key before it. After a key at depth 0
        // path holds two entries, so depth 0 or 1 passes and 2 is refused.
        if (!r.u16(&depth) || depth + 1 > path.size() || !r.u16(&len) || len == 0 || len > kMaxName ||
            !r.take(len, &name) || !r.u32(&vlen) || vlen > kMaxValue || !r.take(vlen, &value))
            return false;
        std::string n(name, len);
        if (n.find('\\') != std::string::npos || n.find('\0') != std::string::npos) return false;
        // Drops the deeper ancestors of the previous key, so path[depth] is the parent and the new
        // key becomes the parent for depth + 1.
        path.resize(depth + 1);
        Key* parent = path[depth];
        if (parent->child(n)) return false;
        auto k = std::make_unique<Key>();
        k->name = n;
        k->value.assign(value, vlen);
        path.push_back(k.get());
        parent->kids.push_back(std::move(k));
    }
    return r.at == bytes.size();
}

// ---------------------------------------------------------------- the database
struct Db {
    Key root;
    LONG status = ERROR_SUCCESS;
};

// Reports failure through status, with an empty root beside it. Callers must check status before
// saving, or an unreadable file would be replaced by a nearly empty one.
Db load() {
    Db db;
    std::string path = dbPath();
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return db;  // no file yet: an empty database
    // The size is checked before reading, so an oversized file is not pulled into memory.
    if (!S_ISREG(st.st_mode) || size_t(st.st_size) > kMaxFile) {
        db.status = ERROR_BADDB;
        return db;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        db.status = ERROR_CANTREAD;
        return db;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (!decode(bytes, &db.root)) {
        // decode may have added keys before it met the damage, so the partial tree is thrown away.
        db.root = Key{};
        db.status = ERROR_BADDB;
    }
    return db;
}

LONG save(const Db& db) {
    std::string path = dbPath();
    std::string dir = path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
    // Only the Windows directory is created on demand; a directory chosen through WIN_REGDB has to
    // exist. For "/a/b" the loop makes "/a" and then "/a/b". mkdir results are ignored because an
    // existing directory is no error, and a real failure shows when the file is replaced.
    if (!dir.empty() && dir == win::kernel::WindowsDirectory())
        for (size_t i = 1; i <= dir.size(); ++i)
            if (i == dir.size() || dir[i] == '/') mkdir(dir.substr(0, i).c_str(), 0755);
    return win::kernel::ReplaceFile(path, encode(db.root)) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

// Handles: HKEY_CLASSES_ROOT, or a number naming an opened key path.
using Path = std::vector<std::string>;
// Each open key is stored as a path, not a pointer, since the tree is rebuilt on every call.
// Numbers only count up, so a closed handle's number is not given to the next key opened.
struct Handles {
    std::mutex lock;
    std::map<uintptr_t, Path> open;
    uintptr_t next = 0x100;
};
Handles& handles() {
    static Handles h;
    return h;
}

// The caller holds the handle lock. It is not taken here because std::mutex cannot be locked twice
// by one thread; fullPath and newHandle follow the same rule.
bool pathOf(HKEY key, Path* out) {
    if (key == HKEY_CLASSES_ROOT) {
        out->clear();
        return true;
    }
    auto& h = handles();
    auto it = h.open.find(reinterpret_cast<uintptr_t>(key));
    if (it == h.open.end()) return false;
    *out = it->second;
    return true;
}

// `key` and a '\'-separated sub-path; a leading '\' is allowed, empty names inside are not.
bool fullPath(HKEY key, LPCSTR sub, Path* out) {
    if (!pathOf(key, out)) return false;
    if (!sub) return true;
    std::string s = sub;
    size_t a = s.size() > 0 && s[0] == '\\' ? 1 : 0;
    while (a < s.size()) {
        size_t e = s.find('\\', a);
        std::string n = s.substr(a, e == std::string::npos ? std::string::npos : e - a);
        if (n.empty() || n.size() > kMaxName) return false;
        out->push_back(n);
        if (e == std::string::npos) break;
        a = e + 1;
        if (a == s.size()) return false;
    }
    return true;
}

Key* find(Key& root, const Path& p) {
    Key* k = &root;
    for (const std::string& n : p)
        if (!(k = k->child(n))) return nullptr;
    return k;
}

// Walks like find but adds each missing key on the way, setting changed if it added one. It never
// clears changed, so the caller starts it at false. An empty path gives the root.
Key* make(Key& root, const Path& p, bool* changed) {
    Key* k = &root;
    for (const std::string& n : p) {
        Key* c = k->child(n);
        if (!c) {
            auto nk = std::make_unique<Key>();
            nk->name = n;
            c = nk.get();
            k->kids.push_back(std::move(nk));
            *changed = true;
        }
        k = c;
    }
    return k;
}

// Every open gets its own number, even for the same key, and needs its own RegCloseKey. As the
// number stands for a path, it works again if a deleted key is created anew under that path.
HKEY newHandle(const Path& p) {
    auto& h = handles();
    uintptr_t id = h.next++;
    h.open[id] = p;
    return reinterpret_cast<HKEY>(id);
}

std::mutex& dbLock() {
    static std::mutex m;
    return m;
}

// The path of `key` and `subKey`, and the database read; the database lock is held.
LONG loadAt(HKEY key, LPCSTR subKey, Path* p, Db* db) {
    {
        // Held only while the path is worked out; reading the file needs the database lock alone.
        std::lock_guard h(handles().lock);
        if (!fullPath(key, subKey, p)) return ERROR_BADKEY;
    }
    *db = load();
    return db->status;
}

}  // namespace

namespace {
// RegOpenKey and RegCreateKey: the key at the path, made with its missing keys when asked.
LONG openKey(HKEY key, LPCSTR subKey, PHKEY result, bool create) {
    if (!result) return ERROR_INVALID_PARAMETER;
    // Database lock before handle lock, as everywhere here; the opposite order in one place could
    // deadlock.
    std::lock_guard g(dbLock());
    std::lock_guard h(handles().lock);
    Path p;
    if (!fullPath(key, subKey, &p)) return ERROR_BADKEY;
    Db db = load();
    if (db.status != ERROR_SUCCESS) return db.status;
    if (create) {
        bool changed = false;
        make(db.root, p, &changed);
        // Nothing is written when the key already existed. If saving fails, no handle is given
        // out.
        if (changed)
            if (LONG r = save(db); r != ERROR_SUCCESS) return r;
    } else if (!find(db.root, p)) {
        return ERROR_BADKEY;
    }
    *result = p.empty() ? HKEY_CLASSES_ROOT : newHandle(p);
    return ERROR_SUCCESS;
}
}  // namespace

LONG RegOpenKey(HKEY key, LPCSTR subKey, PHKEY result) { return openKey(key, subKey, result, false); }
LONG RegCreateKey(HKEY key, LPCSTR subKey, PHKEY result) { return openKey(key, subKey, result, true); }

LONG RegCloseKey(HKEY key) {
    if (key == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
    std::lock_guard h(handles().lock);
    // Only the handle goes; the database is not touched, since changes were saved when they were
    // made.
    return handles().open.erase(reinterpret_cast<uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_BADKEY;
}

LONG RegDeleteKey(HKEY key, LPCSTR subKey) {
    std::lock_guard g(dbLock());
    std::lock_guard h(handles().lock);
    Path p;
    if (!fullPath(key, subKey, &p)) return ERROR_BADKEY;
    if (p.empty()) return ERROR_ACCESS_DENIED;  // the root stays
    Db db = load();
    if (db.status != ERROR_SUCCESS) return db.status;
    // The search is for the parent, because its kids list owns the key to erase. The key's subkeys
    // go with it.
    Path parentPath(p.begin(), p.end() - 1);
    Key* parent = find(db.root, parentPath);
    if (!parent) return ERROR_BADKEY;
    for (auto it = parent->kids.begin(); it != parent->kids.end(); ++it)
        if (strcasecmp((*it)->name.c_str(), p.back().c_str()) == 0) {
            parent->kids.erase(it);
            return save(db);
        }
    return ERROR_BADKEY;
}

// size is the buffer length on entry and the bytes used, terminator included, on return. "hello"
// with a size of 4 yields "hel" and a zero, still with ERROR_SUCCESS. A null value asks only for
// the size needed, here 6.
LONG RegQueryValue(HKEY key, LPCSTR subKey, LPSTR value, LONG* size) {
    if (!size) return ERROR_INVALID_PARAMETER;
    std::lock_guard g(dbLock());
    Path p;
    Db db;
    if (LONG r = loadAt(key, subKey, &p, &db); r != ERROR_SUCCESS) return r;
    Key* k = find(db.root, p);
    if (!k) return ERROR_BADKEY;
    LONG need = LONG(k->value.size() + 1);
    if (!value) {
        *size = need;
        return ERROR_SUCCESS;
    }
    if (*size <= 0) return ERROR_INVALID_PARAMETER;
    size_t n = std::min(k->value.size(), size_t(*size - 1));
    memcpy(value, k->value.data(), n);
    value[n] = 0;
    *size = LONG(n + 1);
    return ERROR_SUCCESS;
}

LONG RegSetValue(HKEY key, LPCSTR subKey, DWORD type, LPCSTR value, DWORD) {
    if (type != REG_SZ || !value) return ERROR_INVALID_PARAMETER;
    size_t len = strlen(value);
    if (len > kMaxValue) return ERROR_INVALID_PARAMETER;
    std::lock_guard g(dbLock());
    Path p;
    Db db;
    if (LONG r = loadAt(key, subKey, &p, &db); r != ERROR_SUCCESS) return r;
    bool changed = false;
    Key* k = make(db.root, p, &changed);
    // An empty path leads to the root, which takes no value; nothing has been saved by then.
    if (k == &db.root) return ERROR_ACCESS_DENIED;
    // Skips rewriting the file for an equal value. A key just made must be saved even if its value
    // is empty, hence the test of changed.
    if (!changed && k->value == value) return ERROR_SUCCESS;
    k->value = value;
    return save(db);
}

// Subkeys come in stored order, so deleting one moves the later ones down an index. Running past
// the last gives ERROR_BADKEY, which ends a caller's loop.
LONG RegEnumKey(HKEY key, DWORD index, LPSTR name, DWORD size) {
    if (!name || size == 0) return ERROR_INVALID_PARAMETER;
    std::lock_guard g(dbLock());
    Path p;
    {
        std::lock_guard h(handles().lock);
        if (!pathOf(key, &p)) return ERROR_BADKEY;
    }
    Db db = load();
    if (db.status != ERROR_SUCCESS) return db.status;
    Key* k = find(db.root, p);
    if (!k || index >= k->kids.size()) return ERROR_BADKEY;
    // A name longer than the buffer is cut, as Windows 3.1 does.
    const std::string& n = k->kids[index]->name;
    size_t c = std::min(n.size(), size_t(size - 1));
    memcpy(name, n.data(), c);
    name[c] = 0;
    return ERROR_SUCCESS;
}

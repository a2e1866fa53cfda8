/*
 * Provides a DOS file system held in memory and a layer that makes chosen DOS calls fail. MemDos
 * keeps files as shared byte vectors under normalised paths; handles point at the same vectors,
 * and locks are tied to the vector's address. Its call method passes file requests to
 * dos::decode_file_call and answers the remaining ones itself. FaultInjector stands in front of
 * another such object, compares file calls with its rules, and then refuses, shortens, corrupts or
 * simply forwards them.
 */
#include "podb/faultio.h"

#include <algorithm>
#include <cstring>

namespace podb {
namespace {

// Makes the map keys: "po/a.db" and "PO\A.DB" become the same file. Just a to z are folded.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        else if (c == '/') c = '\\';
    return s;
}

// For a star the rest of the pattern is tried at each remaining position, the empty tail included.
// "*.DB" on "A.DB" fails at "A" and then matches from the dot.
bool wild_match(const char* p, const char* s) {
    for (; *p; ++p) {
        if (*p == '*') {
            for (const char* t = s;; ++t) {
                if (wild_match(p + 1, t)) return true;
                if (!*t) return false;
            }
        }
        if (!*s) return false;
        if (*p != '?' && *p != *s) return false;
        ++s;
    }
    return *s == 0;
}

size_t dir_len(const std::string& p) {
    size_t n = 0;
    for (size_t k = 0; k < p.size(); ++k)
        if (p[k] == '\\' || p[k] == ':') n = k + 1;
    return n;
}

// Joins a register pair: hi 1 and lo 0x200 give 0x10200.
DWORD dword_of(WORD hi, WORD lo) { return (static_cast<DWORD>(hi) << 16) | lo; }

}  // namespace

std::string MemDos::key(const std::string& path) { return upper(path); }

std::vector<BYTE>* MemDos::file(const std::string& path) {
    auto it = files_.find(key(path));
    return it == files_.end() ? nullptr : it->second.get();
}
void MemDos::put_file(const std::string& path, std::vector<BYTE> bytes) {
    auto k = key(path);
    // An existing vector is refilled, not replaced, so open handles and locks on the file stay
    // attached to it.
    if (files_.count(k))
        *files_[k] = std::move(bytes);
    else
        files_[k] = std::make_shared<std::vector<BYTE>>(std::move(bytes));
    display_[k] = path;
}
bool MemDos::exists(const std::string& path) const { return files_.count(key(path)) != 0; }
std::vector<std::string> MemDos::names() const {
    std::vector<std::string> v;
    for (auto& [k, f] : files_) v.push_back(k);
    return v;
}

WORD MemDos::fail(Regs& out, WORD error) {
    out.ax = error;
    return dos::FLAG_CARRY;
}

// Both ranges exclude their end: a lock at 100 with length 50 covers 100 to 149, and a read from
// 150 passes. A handle is not stopped by its own locks.
bool MemDos::locked_by_other(const Handle& h, WORD handle, DWORD offset, DWORD length) const {
    for (const Lock& l : locks_)
        if (l.data == h.data.get() && l.handle != handle && offset < l.offset + l.length &&
            l.offset < offset + length)
            return true;
    return false;
}

void MemDos::fill_dta(BYTE* dta, const std::string& k) {
    std::memset(dta + 21, 0, 43);
    DWORD size = static_cast<DWORD>(files_[k]->size());
    std::memcpy(dta + 26, &size, 4);
    std::string name = k.substr(dir_len(k));
    // Thirteen bytes hold an 8.3 name and its NUL; a longer name is cut.
    std::snprintf(reinterpret_cast<char*>(dta + 30), 13, "%s", name.c_str());
}

WORD MemDos::call(int intno, const Regs& in, Regs& out) {
    // Registers that a case does not set come back as they went in.
    out = in;
    if (intno == 0x16) {
        // Function 1 looks at the next key and leaves it queued, with the zero flag for an empty
        // queue; function 0 takes it out.
        if (in.ah() == 1) {
            if (keys.empty()) return dos::FLAG_ZERO;
            out.ax = keys.front();
            return 0;
        }
        if (in.ah() == 0 && !keys.empty()) {
            out.ax = keys.front();
            keys.erase(keys.begin());
        }
        return 0;
    }
    if (intno != 0x21) return 0;
    WORD flags = 0;
    if (dos::decode_file_call(*this, in, out, &flags)) return flags;
    switch (in.ah()) {
    case 0x2A:
        out.cx = static_cast<WORD>(year);
        out.dx = static_cast<WORD>(month << 8 | day);
        return 0;
    case 0x2C: {
        // The clock counts hundredths of a second and wraps after a day of 8640000. It moves by
        // tick on each query, so a loop that waits for time to pass can end. A value of 4530000
        // reads as 12:35:00.
        clock = (clock + tick) % 8640000;
        DWORD c = clock;
        out.cx = static_cast<WORD>((c / 360000) << 8 | (c / 6000 % 60));
        out.dx = static_cast<WORD>((c / 100 % 60) << 8 | (c % 100));
        return 0;
    }
    case 0x33: return 0;
    case 0x25: vectors_[in.al()] = in.dsdx; return 0;
    case 0x35: out.esdi = vectors_[in.al()]; return 0;
    case 0x36:
        if (in.dl() > 26) {
            out.ax = 0xFFFF;
            return 0;
        }
        out.ax = 1;
        out.cx = 512;
        // With one 512-byte sector to a cluster, bx is the free space in sectors. It is capped at
        // the total given in dx, as a larger count would not fit the register.
        out.bx = static_cast<WORD>(std::min<DWORD>(disk_free / 512, 0xFFFE));
        out.dx = 0xFFFE;
        return 0;
    case 0x44: return 0;
    default: return fail(out, 1);
    }
}

MemDos::Handle* MemDos::handle_of(WORD h) {
    auto it = handles_.find(h);
    return it == handles_.end() ? nullptr : &it->second;
}

WORD MemDos::open_or_create(const char* path, BYTE mode, bool create, WORD* handle) {
    std::string k = key(path);
    auto it = files_.find(k);
    if (!create && it == files_.end()) return dos::ERROR_FILE_NOT_FOUND;
    // The sharing test comes before the clear below, so a refused create leaves the contents
    // alone.
    if (it != files_.end()) {
        // Every handle here is the one program's.
        for (auto& [hn, h] : handles_)
            if (h.data == it->second && !dos::share_allows(h.mode, mode, true)) return dos::ERROR_SHARING_VIOLATION;
    }
    if (create) {
        if (it == files_.end()) {
            files_[k] = std::make_shared<std::vector<BYTE>>();
            display_[k] = path;
        } else {
            // Emptied in place, so other handles on the file see the new length too.
            it->second->clear();
        }
    }
    WORD h = next_handle_++;
    handles_[h] = Handle{files_[k], k, 0, mode};
    *handle = h;
    return 0;
}

WORD MemDos::open(const char* path, BYTE mode, WORD* handle) { return open_or_create(path, mode, false, handle); }
WORD MemDos::create(const char* path, WORD, WORD* handle) {
    return open_or_create(path, dos::OPEN_READWRITE | dos::SHARE_COMPAT, true, handle);
}

WORD MemDos::close(WORD handle) {
    if (!handle_of(handle)) return dos::ERROR_INVALID_HANDLE;
    // The handle's locks go with it; left behind, they would keep blocking the other handles.
    std::erase_if(locks_, [&](const Lock& l) { return l.handle == handle; });
    handles_.erase(handle);
    return 0;
}

WORD MemDos::commit(WORD handle) { return handle_of(handle) ? 0 : dos::ERROR_INVALID_HANDLE; }

WORD MemDos::read(WORD handle, void* buf, WORD count, WORD* done) {
    Handle* h = handle_of(handle);
    if (!h) return dos::ERROR_INVALID_HANDLE;
    // The lock test uses the requested count, not the part that lies inside the file.
    if (locked_by_other(*h, handle, h->pos, count)) return dos::ERROR_ACCESS_DENIED;
    DWORD size = static_cast<DWORD>(h->data->size());
    // At or past the end this gives 0 bytes and still succeeds, as DOS does. With 100 bytes,
    // position 90 and count 20, n is 10.
    DWORD n = h->pos >= size ? 0 : std::min<DWORD>(count, size - h->pos);
    if (n) std::memcpy(buf, h->data->data() + h->pos, n);
    h->pos += n;
    *done = static_cast<WORD>(n);
    return 0;
}

WORD MemDos::write(WORD handle, const void* buf, WORD count, WORD* done) {
    Handle* h = handle_of(handle);
    if (!h) return dos::ERROR_INVALID_HANDLE;
    if ((h->mode & 3) == 0) return dos::ERROR_ACCESS_DENIED;
    if (locked_by_other(*h, handle, h->pos, count)) return dos::ERROR_ACCESS_DENIED;
    DWORD n = count;
    // A write of no bytes sets the file size to the current position, as in DOS. This can cut the
    // file or extend it with zeros.
    if (n == 0) {
        h->data->resize(h->pos);
    } else {
        if (h->pos + n > h->data->size()) {
            // Just the growth is charged to disk_free: 20 bytes at position 90 of a 100-byte file
            // cost 10. If it does not fit, no byte is written and the position stays.
            DWORD grow = h->pos + n - static_cast<DWORD>(h->data->size());
            if (grow > disk_free) return dos::ERROR_DISK_FULL;
            disk_free -= grow;
            h->data->resize(h->pos + n);
        }
        std::memcpy(h->data->data() + h->pos, buf, n);
        h->pos += n;
    }
    *done = static_cast<WORD>(n);
    return 0;
}

WORD MemDos::seek(WORD handle, BYTE origin, int32_t offset, DWORD* pos) {
    Handle* h = handle_of(handle);
    if (!h) return dos::ERROR_INVALID_HANDLE;
    const int64_t base = origin == 0 ? 0 : origin == 1 ? h->pos : static_cast<int64_t>(h->data->size());
    // From the start of the file the offset is unsigned, so positions above 2 GB can be reached;
    // the other origins take it as signed. The 64-bit sum lets the next test catch results below
    // zero or past 32 bits. In a 100-byte file, -10 from the end gives 90 and -101 is an error.
    const int64_t off = origin == 0 ? static_cast<int64_t>(static_cast<DWORD>(offset)) : offset;
    const int64_t np = base + off;
    if (np < 0 || np > 0xFFFFFFFFll) return dos::ERROR_SEEK;
    h->pos = static_cast<DWORD>(np);
    *pos = h->pos;
    return 0;
}

WORD MemDos::remove(const char* path) {
    std::string k = key(path);
    if (!files_.count(k)) return dos::ERROR_FILE_NOT_FOUND;
    for (auto& [hn, h] : handles_)
        if (h.path == k) return dos::ERROR_ACCESS_DENIED;
    files_.erase(k);
    display_.erase(k);
    return 0;
}

WORD MemDos::rename(const char* from, const char* to, bool replace) {
    std::string a = key(from), b = key(to);
    if (!files_.count(a)) return dos::ERROR_FILE_NOT_FOUND;
    // Without this case the steps below would erase the file they had just stored under the same
    // key.
    if (a == b) return replace ? 0 : dos::ERROR_ACCESS_DENIED;
    if (files_.count(b) && !replace) return dos::ERROR_ACCESS_DENIED;  // replace: in one step
    for (auto& [hn, h] : handles_)
        if (h.path == b) h.path.clear();  // a handle on the replaced file keeps its data
    // The new name takes over the same vector, so handles opened under the old name keep working;
    // the last loop then corrects their paths.
    files_[b] = files_[a];
    display_[b] = to;
    files_.erase(a);
    display_.erase(a);
    for (auto& [hn, h] : handles_)
        if (h.path == a) h.path = b;
    return 0;
}

WORD MemDos::lock(WORD handle, DWORD off, DWORD len, bool on) {
    Handle* h = handle_of(handle);
    if (!h) return dos::ERROR_INVALID_HANDLE;
    if (on) {
        // Any overlap is refused here, even with a lock of the same handle.
        for (const Lock& l : locks_)
            if (l.data == h->data.get() && off < l.offset + l.length && l.offset < off + len)
                return dos::ERROR_LOCK_VIOLATION;
        locks_.push_back({h->data.get(), handle, off, len});
        return 0;
    }
    // An unlock must repeat the exact offset and length: a lock on 0 to 99 cannot be released in
    // two halves.
    auto it = std::find_if(locks_.begin(), locks_.end(), [&](const Lock& l) {
        return l.handle == handle && l.offset == off && l.length == len;
    });
    if (it == locks_.end()) return dos::ERROR_LOCK_VIOLATION;
    locks_.erase(it);
    return 0;
}

WORD MemDos::find_first(const char* pattern, WORD) {
    if (!dta_) return dos::ERROR_NO_MORE_FILES;
    std::string pat = key(pattern);
    std::string dir = pat.substr(0, dir_len(pat)), np = pat.substr(dir_len(pat));
    Search s;
    // Collects files directly in the directory; a further backslash in the key means a
    // subdirectory, which is skipped.
    for (auto& [k, f] : files_)
        if (k.size() > dir.size() && k.compare(0, dir.size(), dir) == 0 &&
            k.find('\\', dir.size()) == std::string::npos && wild_match(np.c_str(), k.c_str() + dir.size()))
            s.matches.push_back(k);
    // Searches are kept by DTA address, so two can run side by side on different DTAs, while a new
    // one on the same DTA replaces the old.
    searches_[dta_] = s;
    return find_next();
}

WORD MemDos::find_next() {
    if (!dta_) return dos::ERROR_NO_MORE_FILES;
    auto it = searches_.find(dta_);
    if (it == searches_.end() || it->second.next >= it->second.matches.size()) return dos::ERROR_NO_MORE_FILES;
    fill_dta(dta_, it->second.matches[it->second.next++]);
    return 0;
}

// ---- Fault injection ---------------------------------------------------------------------

FaultRule& FaultInjector::add(FaultRule rule) {
    rules_.push_back(rule);
    // Returns the stored rule and not the argument, so a caller can read its hits later.
    return rules_.back();
}

// Returns the first rule, in the order added, that fits the call and is due. Calls without a path
// use the one remembered for their handle.
FaultRule* FaultInjector::match(FaultCall c, WORD handle, const char* path) {
    std::string p = path ? upper(path) : (paths_.count(handle) ? paths_[handle] : std::string());
    LONG pos = -1;
    for (FaultRule& r : rules_) {
        if (r.call != c) continue;
        if (!r.path_suffix.empty()) {
            std::string suf = upper(r.path_suffix);
            if (p.size() < suf.size() || p.compare(p.size() - suf.size(), suf.size(), suf) != 0) continue;
        }
        if (r.offset >= 0) {
            if (pos < 0) {
                Regs q, a;
                q.ax = 0x4201;
                q.bx = handle;
                // Asks for the current position with a seek of type 1, at most once per match. It
                // goes straight to inner_, so it does not count as a Seek for the rules.
                inner_->call(0x21, q, a);
                pos = static_cast<LONG>(dword_of(a.dx, a.ax));
            }
            if (pos != r.offset) continue;
        }
        // Just calls that passed the tests above use up skip. With skip 2 and times 1, the third
        // fitting call is hit and later ones pass. A negative times has no limit.
        if (r.skip > 0) {
            --r.skip;
            continue;
        }
        if (r.times == 0) continue;
        if (r.times > 0) --r.times;
        ++r.hits;
        return &r;
    }
    return nullptr;
}

WORD FaultInjector::call(int intno, const Regs& in, Regs& out) {
    if (intno != 0x21) return inner_->call(intno, in, out);
    FaultCall c;
    const char* path = nullptr;
    switch (in.ah()) {
    case 0x3F: c = FaultCall::Read; break;
    case 0x40: c = FaultCall::Write; break;
    case 0x42: c = FaultCall::Seek; break;
    case 0x5C: c = FaultCall::Lock; break;
    case 0x3D: c = FaultCall::Open; path = static_cast<const char*>(in.dsdx); break;
    case 0x3C: c = FaultCall::Create; path = static_cast<const char*>(in.dsdx); break;
    case 0x3E: c = FaultCall::Close; break;
    default: return inner_->call(intno, in, out);
    }
    FaultRule* r = match(c, in.bx, path);
    // A refused call does not reach inner_, so files, positions and locks stay as they were.
    if (r && r->effect == FaultEffect::Refuse) {
        out = in;
        out.ax = r->error;
        return dos::FLAG_CARRY;
    }
    Regs in2 = in;
    // The shortened call is a real one with half the count: 512 bytes become 256, and the position
    // moves by what was really done.
    if (r && r->effect == FaultEffect::Short && (c == FaultCall::Read || c == FaultCall::Write))
        in2.cx = static_cast<WORD>(in.cx / 2);
    WORD flags = inner_->call(intno, in2, out);
    // Paths are stored after success, when the handle is known, and dropped on close, so that a
    // handle number used again does not match rules for the old file.
    if (!(flags & dos::FLAG_CARRY)) {
        if ((c == FaultCall::Open || c == FaultCall::Create) && path) paths_[out.ax] = upper(path);
        if (c == FaultCall::Close) paths_.erase(in.bx);
        // One byte in the middle of the data is changed while the call still reports success; a
        // read of 512 bytes changes byte 256. The file itself is not touched.
        if (r && r->effect == FaultEffect::Corrupt && c == FaultCall::Read && out.ax > 0)
            static_cast<BYTE*>(in.dsdx)[out.ax / 2] ^= 0x5A;
    }
    return flags;
}

}  // namespace podb

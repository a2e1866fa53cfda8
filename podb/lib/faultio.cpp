#include "podb/faultio.h"

#include <algorithm>
#include <cstring>

namespace podb {
namespace {

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        else if (c == '/') c = '\\';
    return s;
}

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

DWORD dword_of(WORD hi, WORD lo) { return (static_cast<DWORD>(hi) << 16) | lo; }

}  // namespace

std::string MemDos::key(const std::string& path) { return upper(path); }

std::vector<BYTE>* MemDos::file(const std::string& path) {
    auto it = files_.find(key(path));
    return it == files_.end() ? nullptr : it->second.get();
}
void MemDos::put_file(const std::string& path, std::vector<BYTE> bytes) {
    auto k = key(path);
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
    std::snprintf(reinterpret_cast<char*>(dta + 30), 13, "%s", name.c_str());
}

WORD MemDos::call(int intno, const Regs& in, Regs& out) {
    out = in;
    if (intno == 0x16) {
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
    auto handle_of = [&](WORD h) -> Handle* {
        auto it = handles_.find(h);
        return it == handles_.end() ? nullptr : &it->second;
    };
    switch (in.ah()) {
    case 0x1A: dta_ = static_cast<BYTE*>(in.dsdx); return 0;
    case 0x2A:
        out.cx = static_cast<WORD>(year);
        out.dx = static_cast<WORD>(month << 8 | day);
        return 0;
    case 0x2C: {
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
        out.bx = static_cast<WORD>(std::min<DWORD>(disk_free / 512, 0xFFFE));
        out.dx = 0xFFFE;
        return 0;
    case 0x3C:
    case 0x3D: {
        std::string k = key(static_cast<const char*>(in.dsdx));
        auto it = files_.find(k);
        if (in.ah() == 0x3D && it == files_.end()) return fail(out, 2);
        BYTE mode = in.ah() == 0x3C ? 0x02 : in.al();
        if (it != files_.end()) {
            // Every handle here is the one program's.
            for (auto& [hn, h] : handles_)
                if (h.data == it->second && !dos::share_allows(h.mode, mode, true))
                    return fail(out, dos::ERROR_SHARING_VIOLATION);
        }
        if (in.ah() == 0x3C) {
            if (it == files_.end()) {
                files_[k] = std::make_shared<std::vector<BYTE>>();
                display_[k] = static_cast<const char*>(in.dsdx);
            } else {
                it->second->clear();
            }
        }
        WORD h = next_handle_++;
        handles_[h] = Handle{files_[k], k, 0, mode};
        out.ax = h;
        return 0;
    }
    case 0x3E: {
        Handle* h = handle_of(in.bx);
        if (!h) return fail(out, 6);
        std::erase_if(locks_, [&](const Lock& l) { return l.handle == in.bx; });
        handles_.erase(in.bx);
        return 0;
    }
    case 0x68:
        if (!handle_of(in.bx)) return fail(out, 6);
        return 0;
    case 0x3F: {
        Handle* h = handle_of(in.bx);
        if (!h) return fail(out, 6);
        if (locked_by_other(*h, in.bx, h->pos, in.cx)) return fail(out, 5);
        DWORD size = static_cast<DWORD>(h->data->size());
        DWORD n = h->pos >= size ? 0 : std::min<DWORD>(in.cx, size - h->pos);
        if (n) std::memcpy(in.dsdx, h->data->data() + h->pos, n);
        h->pos += n;
        out.ax = static_cast<WORD>(n);
        return 0;
    }
    case 0x40: {
        Handle* h = handle_of(in.bx);
        if (!h) return fail(out, 6);
        if ((h->mode & 3) == 0) return fail(out, 5);
        if (locked_by_other(*h, in.bx, h->pos, in.cx)) return fail(out, 5);
        DWORD n = in.cx;
        if (n == 0) {
            h->data->resize(h->pos);
        } else {
            if (h->pos + n > h->data->size()) {
                DWORD grow = h->pos + n - static_cast<DWORD>(h->data->size());
                if (grow > disk_free) return fail(out, 0x27);
                disk_free -= grow;
                h->data->resize(h->pos + n);
            }
            std::memcpy(h->data->data() + h->pos, in.dsdx, n);
            h->pos += n;
        }
        out.ax = static_cast<WORD>(n);
        return 0;
    }
    case 0x41: {
        std::string k = key(static_cast<const char*>(in.dsdx));
        if (!files_.count(k)) return fail(out, 2);
        for (auto& [hn, h] : handles_)
            if (h.path == k) return fail(out, 5);
        files_.erase(k);
        display_.erase(k);
        return 0;
    }
    case 0x42: {
        Handle* h = handle_of(in.bx);
        if (!h) return fail(out, 6);
        auto off = static_cast<int64_t>(static_cast<LONG>(dword_of(in.cx, in.dx)));
        int64_t base = in.al() == 0 ? 0 : in.al() == 1 ? h->pos : static_cast<int64_t>(h->data->size());
        if (in.al() == 0) off = dword_of(in.cx, in.dx);
        int64_t np = base + off;
        if (np < 0 || np > 0xFFFFFFFFll) return fail(out, 0x19);
        h->pos = static_cast<DWORD>(np);
        out.ax = static_cast<WORD>(h->pos);
        out.dx = static_cast<WORD>(h->pos >> 16);
        return 0;
    }
    case 0x44: return 0;
    case 0x4E:
    case 0x4F: {
        BYTE* dta = in.ah() == 0x4E ? dta_ : static_cast<BYTE*>(in.dsdx ? in.dsdx : dta_);
        if (!dta) return fail(out, 18);
        if (in.ah() == 0x4E) {
            std::string pat = key(static_cast<const char*>(in.dsdx));
            std::string dir = pat.substr(0, dir_len(pat)), np = pat.substr(dir_len(pat));
            Search s;
            for (auto& [k, f] : files_)
                if (k.size() > dir.size() && k.compare(0, dir.size(), dir) == 0 &&
                    k.find('\\', dir.size()) == std::string::npos && wild_match(np.c_str(), k.c_str() + dir.size()))
                    s.matches.push_back(k);
            searches_[dta] = s;
        }
        auto it = searches_.find(dta);
        if (it == searches_.end() || it->second.next >= it->second.matches.size()) return fail(out, 18);
        fill_dta(dta, it->second.matches[it->second.next++]);
        return 0;
    }
    case 0x56: {
        std::string a = key(static_cast<const char*>(in.dsdx)), b = key(static_cast<const char*>(in.esdi));
        if (!files_.count(a)) return fail(out, 2);
        if (a == b) return in.al() == 1 ? 0 : fail(out, 5);
        if (files_.count(b) && in.al() != 1) return fail(out, 5);  // AL=1 replaces atomically
        for (auto& [hn, h] : handles_)
            if (h.path == b) h.path.clear();  // a handle on the replaced file keeps its data
        files_[b] = files_[a];
        display_[b] = static_cast<const char*>(in.esdi);
        files_.erase(a);
        display_.erase(a);
        for (auto& [hn, h] : handles_)
            if (h.path == a) h.path = b;
        return 0;
    }
    case 0x5C: {
        Handle* h = handle_of(in.bx);
        if (!h) return fail(out, 6);
        DWORD off = dword_of(in.cx, in.dx), len = dword_of(in.si, in.di);
        if (in.al() == 0) {
            for (const Lock& l : locks_)
                if (l.data == h->data.get() && off < l.offset + l.length && l.offset < off + len)
                    return fail(out, 0x21);
            locks_.push_back({h->data.get(), in.bx, off, len});
            return 0;
        }
        auto it = std::find_if(locks_.begin(), locks_.end(), [&](const Lock& l) {
            return l.handle == in.bx && l.offset == off && l.length == len;
        });
        if (it == locks_.end()) return fail(out, 0x21);
        locks_.erase(it);
        return 0;
    }
    default: return fail(out, 1);
    }
}

// ---- Fault injection ---------------------------------------------------------------------

FaultRule& FaultInjector::add(FaultRule rule) {
    rules_.push_back(rule);
    return rules_.back();
}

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
                inner_->call(0x21, q, a);
                pos = static_cast<LONG>(dword_of(a.dx, a.ax));
            }
            if (pos != r.offset) continue;
        }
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
    if (r && r->effect == FaultEffect::Refuse) {
        out = in;
        out.ax = r->error;
        return dos::FLAG_CARRY;
    }
    Regs in2 = in;
    if (r && r->effect == FaultEffect::Short && (c == FaultCall::Read || c == FaultCall::Write))
        in2.cx = static_cast<WORD>(in.cx / 2);
    WORD flags = inner_->call(intno, in2, out);
    if (!(flags & dos::FLAG_CARRY)) {
        if ((c == FaultCall::Open || c == FaultCall::Create) && path) paths_[out.ax] = upper(path);
        if (c == FaultCall::Close) paths_.erase(in.bx);
        if (r && r->effect == FaultEffect::Corrupt && c == FaultCall::Read && out.ax > 0)
            static_cast<BYTE*>(in.dsdx)[out.ax / 2] ^= 0x5A;
    }
    return flags;
}

}  // namespace podb

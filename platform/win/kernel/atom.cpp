// Atom tables: a local and a global one, case-insensitive, reference counted.
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "win/kernel.h"

namespace {

// Maps strings to 16-bit atoms and back through two independent tables, one behind the plain
// functions and one behind the Global ones. A string atom is 0xC000 plus its index in entries_, so
// an entry keeps its slot for life and a released slot is reused, not erased. Integer atoms lie
// below 0xC000, are computed from the argument and take no storage. The table's mutex guards
// entries_; integer forms are settled before it is taken.
constexpr ATOM kFirstStringAtom = 0xC000;
constexpr size_t kMaxAtomName = 255;

struct Entry {
    std::string name;
    unsigned refs = 0;
};

class AtomTable {
public:
    ATOM add(LPCSTR name) {
        ATOM a;
        if (integerAtom(name, a)) return a;
        if (strlen(name) > kMaxAtomName) return 0;
        std::lock_guard g(lock_);
        // Adding a known name in any letter case returns its existing atom and raises the count,
        // so each add needs its own remove.
        if (ATOM f = findLocked(name)) {
            ++entries_[f - kFirstStringAtom].refs;
            return f;
        }
        for (size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].refs == 0) {
                entries_[i] = {name, 1};
                return static_cast<ATOM>(kFirstStringAtom + i);
            }
        // At most 0x3FFF entries fit, so the last atom is 0xFFFE and 0xFFFF is not handed out.
        if (entries_.size() >= 0xFFFF - kFirstStringAtom) return 0;
        entries_.push_back({name, 1});
        return static_cast<ATOM>(kFirstStringAtom + entries_.size() - 1);
    }

    ATOM find(LPCSTR name) {
        ATOM a;
        if (integerAtom(name, a)) return a;
        std::lock_guard g(lock_);
        return findLocked(name);
    }

    // Returns 0 on success and for integer atoms, which have no count; returns the atom itself
    // when its slot is free or out of range.
    ATOM remove(ATOM atom) {
        if (atom < kFirstStringAtom) return 0;
        std::lock_guard g(lock_);
        size_t i = atom - kFirstStringAtom;
        if (i >= entries_.size() || entries_[i].refs == 0) return atom;
        if (--entries_[i].refs == 0) entries_[i].name.clear();
        return 0;
    }

    UINT name(ATOM atom, LPSTR out, int size) {
        if (!out || size <= 0 || atom == 0) return 0;
        std::string text;
        if (atom < kFirstStringAtom) {
            text = "#" + std::to_string(atom);
        } else {
            std::lock_guard g(lock_);
            size_t i = atom - kFirstStringAtom;
            if (i >= entries_.size() || entries_[i].refs == 0) {
                out[0] = 0;
                return 0;
            }
            text = entries_[i].name;
        }
        // The size includes the terminator: with size 4, "report" is cut to "rep" and 3 is
        // returned.
        size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
        memcpy(out, text.data(), n);
        out[n] = 0;
        return static_cast<UINT>(n);
    }

private:
    // MAKEINTATOM values and "#123" are integer atoms, valid from 1 to 0xBFFF.
    static bool integerAtom(LPCSTR name, ATOM& out) {
        // A true result settles the name, with out left 0 for null, empty or out-of-range input;
        // false sends the caller to the string table.
        out = 0;
        if (!name) return true;
        if (IS_INTRESOURCE(name)) {
            uintptr_t v = reinterpret_cast<uintptr_t>(name);
            out = v < kFirstStringAtom ? static_cast<ATOM>(v) : 0;
            return true;
        }
        if (name[0] != '#') {
            if (!name[0]) return true;
            return false;
        }
        char* end;
        long v = strtol(name + 1, &end, 10);
        // "#12x" and a bare "#" are ordinary strings, while "#0" and "#49152" are integer forms
        // out of range and give 0.
        if (*end || end == name + 1) return false;
        out = v > 0 && v < kFirstStringAtom ? static_cast<ATOM>(v) : 0;
        return true;
    }

    ATOM findLocked(LPCSTR name) {
        for (size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].refs && strcasecmp(entries_[i].name.c_str(), name) == 0)
                return static_cast<ATOM>(kFirstStringAtom + i);
        return 0;
    }

    std::mutex lock_;
    std::vector<Entry> entries_;
};

AtomTable& localAtoms() {
    static AtomTable* t = new AtomTable;
    return *t;
}
AtomTable& globalAtoms() {
    static AtomTable* t = new AtomTable;
    return *t;
}

}  // namespace

ATOM AddAtom(LPCSTR name) { return localAtoms().add(name); }
ATOM FindAtom(LPCSTR name) { return localAtoms().find(name); }
ATOM DeleteAtom(ATOM atom) { return localAtoms().remove(atom); }
UINT GetAtomName(ATOM atom, LPSTR out, int size) { return localAtoms().name(atom, out, size); }
ATOM GlobalAddAtom(LPCSTR name) { return globalAtoms().add(name); }
ATOM GlobalFindAtom(LPCSTR name) { return globalAtoms().find(name); }
ATOM GlobalDeleteAtom(ATOM atom) { return globalAtoms().remove(atom); }
UINT GlobalGetAtomName(ATOM atom, LPSTR out, int size) { return globalAtoms().name(atom, out, size); }

/*
 * Keeps the typed addresses of one directory entry in an INI file, one section per type, using the
 * profile calls for all reads and writes. Opening builds an object holding the file's path and
 * enters it in a live set; the routines that take an object check it against that set before
 * reading it, and closing takes it out again. Section and key names come from the string table, so
 * changing those strings cuts off files already written. Numbering and counting go through
 * countOf, which also lets the entry's primary address count while nothing is stored.
 */
#include "addr.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <strings.h>

#include "qvcommon/startup.h"
#include "strings.h"

using namespace qvaddr;

namespace {

// Objects handed out and not yet closed: a stale or foreign pointer is refused.
std::set<const ADDRMEOBJECT*>& liveObjects() {
    static std::set<const ADDRMEOBJECT*> s;
    return s;
}

// The set lookup comes before any member access, so a pointer already closed is refused without
// being dereferenced. An empty path, left by a missing directory or an overlong name, also fails
// here.
bool valid(const ADDRMEOBJECT* o) {
    return o && liveObjects().count(o) && o->GetState() == ADDR_STATE_VALID && o->mustBeZero == 0 && !o->path.empty();
}

std::string loadString(UINT id, const char* fallback = "") {
    char buf[ADDR_TEXT_SIZE + 1];
    int n = LoadString(qvcommon::QvLibInstance(), id, buf, sizeof buf);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string(fallback);
}

// Empty for type 0 and for types above 16, and also when the string table lacks the name; callers
// take empty as no such type.
std::string typeName(WORD type) { return type >= 1 && type <= ADDR_LAST_TYPE ? loadString(kStrTypeBase + type) : ""; }
std::string numbered(const std::string& name, int n) { return name + "_" + std::to_string(n); }
std::string lastCountKey(const std::string& name) { return name + loadString(kStrLastCount, "_LastCount"); }
std::string countryKey(int n) { return numbered(loadString(kStrPhoneCountry, "PhoneCountry"), n); }

int storedCount(const ADDRMEOBJECT* o, const std::string& name) {
    return static_cast<int>(GetPrivateProfileInt(name.c_str(), lastCountKey(name).c_str(), 0, o->path.c_str()));
}

// False without a callback or when it returns 0. The last byte is forced to zero, so a callback
// that fills the whole buffer still leaves a terminated string.
bool primaryAddress(ADDRMEOBJECT* o, char (&out)[ADDR_TEXT_SIZE]) {
    memset(out, 0, sizeof out);
    if (!o->primary || o->primary(o, 0, o->entryId, out) == 0) return false;
    out[ADDR_TEXT_SIZE - 1] = 0;
    return true;
}

// The stored count, or 1 while none is stored and the primary address is of this type.
int countOf(ADDRMEOBJECT* o, WORD type) {
    std::string name = typeName(type);
    int n = storedCount(o, name);
    // A stored count wins over the primary address, so the callback is asked only while the count
    // is missing or 0.
    if (n != 0) return n;
    char primary[ADDR_TEXT_SIZE];
    if (!primaryAddress(o, primary)) return 0;
    LPCSTR rest;
    return ADDRMECHECKADDRESSTYPE(primary, &rest) == type ? 1 : 0;
}

// A null `out` is skipped, which makes output arguments optional. Others need room for 128 bytes:
// a text of 200 characters is cut to 127 and a zero.
void copyOut(LPSTR out, const std::string& s) {
    if (!out) return;
    size_t n = std::min(s.size(), static_cast<size_t>(ADDR_TEXT_SIZE - 1));
    memcpy(out, s.data(), n);
    out[n] = 0;
}

bool holdsLineBreak(LPCSTR s) { return s && strpbrk(s, "\r\n"); }

// Error mode 1 keeps the system from showing a critical-error box during the delete; the old mode
// is put back. The result is ignored, so a missing file is no error.
void deleteFile(const std::string& path) {
    UINT old = SetErrorMode(1);
    OFSTRUCT of{};
    OpenFile(path.c_str(), &of, OF_DELETE);
    SetErrorMode(old);
}

}  // namespace

ADDRMEOBJECT::ADDRMEOBJECT(LPCSTR directory, DWORD id, ADDRPRIMARYPROC p) : primary(p), entryId(id) {
    char name[16];
    // Id 99999 gives "adr99999". Id 100000 plus 555360 is 655360, hex A0000, giving "adrA0000":
    // the letter keeps it apart from every decimal name.
    if (id < 100000) snprintf(name, sizeof name, "adr%05lu", static_cast<unsigned long>(id));
    else snprintf(name, sizeof name, "adr%05lX", static_cast<unsigned long>(id) + 555360ul);
    fileName = name;
    if (!directory || !*directory) return;
    std::string full = directory;
    if (full.back() != '\\') full += '\\';
    full += fileName;
    // A longer path stays empty although the object is still registered; valid() then refuses it
    // and the destructor unregisters it.
    if (full.size() <= ADDR_MAX_PATH) path = full;
    liveObjects().insert(this);
}

ADDRMEOBJECT::~ADDRMEOBJECT() { liveObjects().erase(this); }

ADDRMEOBJECT* ADDRMEOPENADDRESSEX(LPCSTR directory, DWORD entryId, ADDRPRIMARYPROC primary) {
    auto* o = new (std::nothrow) ADDRMEOBJECT(directory, entryId, primary);
    // The constructor cannot report failure, so the new object is tested here and freed if
    // unusable. The caller owns what is returned and ends it with ADDRMECLOSEADDRESS.
    if (o && !valid(o)) {
        delete o;
        return nullptr;
    }
    return o;
}

ADDRMEOBJECT* ADDRMEOPENADDRESS(LPCSTR directory, DWORD entryId) {
    return ADDRMEOPENADDRESSEX(directory, entryId, nullptr);
}

// The destructor unregisters the object, so closing the same pointer a second time finds it
// missing from the set and does nothing.
void ADDRMECLOSEADDRESS(ADDRMEOBJECT* object) {
    if (object && liveObjects().count(object) && object->GetState() == ADDR_STATE_VALID) delete object;
}

WORD ADDRMEADDADDRESS(ADDRMEOBJECT* o, WORD type, LPCSTR address, LPCSTR country) {
    if (!valid(o) || type == 0 || type > ADDR_LAST_STORED || !address) return 0;
    if (!country) country = "";
    if (holdsLineBreak(address) || holdsLineBreak(country)) return 0;  // would break the file's lines
    std::string name = typeName(type);
    int count = countOf(o, type);
    // With a count of 2 the new address gets number 3; a count of 0 or below starts at 1.
    int n = count > 0 ? count + 1 : 1;
    const char* file = o->path.c_str();
    if (!WritePrivateProfileString(name.c_str(), numbered(name, n).c_str(), address, file)) return 0;
    WritePrivateProfileString(name.c_str(), countryKey(n).c_str(), country, file);
    // The count goes last, so a failed address write above leaves the old count standing. Reading
    // it back then decides the result.
    WritePrivateProfileString(name.c_str(), lastCountKey(name).c_str(), std::to_string(n).c_str(), file);
    return countOf(o, type) == n ? 1 : 0;
}

// Returns 1 for a stored address, the recognised type for a primary one, 65535 when the primary is
// the multiple-address text, and 0 for nothing. Both outputs are emptied first, so they hold no
// old text on failure.
WORD ADDRMENTHADDRESS(ADDRMEOBJECT* o, WORD type, WORD n, LPSTR address, LPSTR country) {
    copyOut(address, "");
    copyOut(country, "");
    if (!valid(o)) return 0;
    if (type > ADDR_LAST_STORED) type = ADDR_PHONE;
    std::string name = typeName(type);
    // The primary address is used for type 0 or while this type has no stored count; `n` plays no
    // part then, and the type returned may differ from the one asked for.
    if ((type == 0 || storedCount(o, name) == 0) && o->primary) {
        char primary[ADDR_TEXT_SIZE];
        if (!primaryAddress(o, primary)) return 0;
        LPCSTR rest = nullptr;
        if (WORD t = ADDRMECHECKADDRESSTYPE(primary, &rest)) {
            copyOut(address, rest);
            return t;
        }
        if (strcasecmp(primary, loadString(kStrMultipleAddress).c_str()) == 0) return static_cast<WORD>(-1);
    }
    if (name.empty()) return 0;
    char buf[ADDR_TEXT_SIZE];
    const char* file = o->path.c_str();
    if (GetPrivateProfileString(name.c_str(), numbered(name, n).c_str(), "", buf, sizeof buf, file) == 0) return 0;
    copyOut(address, buf);
    GetPrivateProfileString(name.c_str(), countryKey(n).c_str(), "", buf, sizeof buf, file);
    copyOut(country, buf);
    return 1;
}

WORD ADDRMEADDRESSDESC(WORD type, LPSTR out, WORD length) {
    if (type == 0 || type > ADDR_LAST_TYPE || !out || length == 0) return 0;
    return static_cast<WORD>(LoadString(qvcommon::QvLibInstance(), kStrTypeBase + type, out, length));
}

// An invalid object or type gives -1 as a WORD, 65535, which callers must tell apart from a count.
WORD ADDRMEADDRESSCOUNT(ADDRMEOBJECT* o, WORD type) {
    if (!valid(o) || type == 0 || type > ADDR_LAST_STORED) return static_cast<WORD>(-1);
    return static_cast<WORD>(countOf(o, type));
}

WORD ADDRMEZAPADDRESS(ADDRMEOBJECT* o, WORD type) {
    if (!valid(o) || type == 0 || type > ADDR_LAST_STORED) return static_cast<WORD>(-1);
    int count = countOf(o, type);
    if (count <= 0) return static_cast<WORD>(count);
    std::string name = typeName(type);
    const char* file = o->path.c_str();
    // Zeroing the count before removing keys means an interruption cannot leave a count that
    // covers removed addresses. A null value in the calls below deletes the key.
    WritePrivateProfileString(name.c_str(), lastCountKey(name).c_str(), "0", file);
    for (int i = 1; i <= count && i <= 50; ++i) {
        WritePrivateProfileString(name.c_str(), numbered(name, i).c_str(), nullptr, file);
        WritePrivateProfileString(name.c_str(), countryKey(i).c_str(), nullptr, file);
    }
    return static_cast<WORD>(count);
}

WORD ADDRMECHECKADDRESSTYPE(LPCSTR text, LPCSTR* rest) {
    // `rest` may be kept after the call, so the text it points at has to be static.
    static const char* const kNull = [] {
        static std::string s = loadString(kStrNull, "Null");
        return s.c_str();
    }();
    if (!text) return 0;
    for (WORD type = 1; type <= ADDR_LAST_TYPE; ++type) {
        std::string name = typeName(type);
        size_t n = name.size();
        if (n && strncasecmp(text, name.c_str(), n) == 0) {
            // a PBX address is never kept: the rest is the library's own "Null", the caller's
            // text stays as it was
            if (type == ADDR_PBX) {
                if (rest) *rest = kNull;
                return type;
            }
            // The space must follow the name directly, so a longer word that merely begins with a
            // type name goes on to the next types.
            if (text[n] == ' ') {
                if (rest) *rest = text + n + 1;
                // Types 13 and 14 become 3, and 15 and 16 become 4, so a result is always a type
                // that can be stored.
                if (type == ADDR_SPX || type == ADDR_IPX) return ADDR_NETWARE;
                if (type == ADDR_TCP || type == ADDR_TCPIPFTP) return ADDR_TCPIP;
                return type;
            }
        }
        if (type == ADDR_PHONE && ADDRMEISPHONENUMBER(text)) {
            if (rest) *rest = text;
            return ADDR_PHONE;
        }
    }
    return 0;
}

// Accepts digits, space, plus, comma, hyphen and the table's separator, with at least one digit:
// "12-34" passes, "+-" and an empty text fail.
BOOL ADDRMEISPHONENUMBER(LPCSTR text) {
    if (!text) return FALSE;
    char separator = 0;
    ADDRMEGETPHONESEPARATOR(&separator);
    bool digit = false;
    for (const char* p = text; *p; ++p) {
        if (*p >= '0' && *p <= '9') digit = true;
        else if (*p != ' ' && *p != '+' && *p != ',' && *p != '-' && (!separator || *p != separator)) return FALSE;
    }
    return digit;
}

WORD ADDRMEZAPALL(ADDRMEOBJECT* o) {
    if (!valid(o)) return 0;
    deleteFile(o->path);
    return 1;
}

WORD ADDRMECOUNTRYCODE(WORD id, LPSTR name, LPSTR code) {
    copyOut(name, "");
    copyOut(code, "");
    if (id < kStrCountryFirst || id >= kStrCountryEnd) return 0;
    char buf[ADDR_TEXT_SIZE + 1];
    int n = LoadString(qvcommon::QvLibInstance(), id, buf, sizeof buf);
    if (n <= 0) return 0;
    std::string text(buf, static_cast<size_t>(n));
    // The plus sign stays with the code: "Name +12" splits into "Name" and "+12", with one space
    // before the plus dropped.
    size_t plus = text.find('+');
    if (plus == std::string::npos) {
        copyOut(name, text);
        return 1;
    }
    std::string before = text.substr(0, plus);
    if (!before.empty() && before.back() == ' ') before.pop_back();
    copyOut(name, before);
    copyOut(code, text.substr(plus));
    return 1;
}

// Not a pure query: when no stored type counts anything, the entry's file is deleted.
BOOL ADDRMEHASEXTENDEDADDRESS(ADDRMEOBJECT* o) {
    if (!valid(o)) return FALSE;
    for (WORD type = 1; type <= ADDR_LAST_STORED; ++type)
        if (countOf(o, type) != 0) return TRUE;
    deleteFile(o->path);
    return FALSE;
}

// Writes a single character without a terminating zero, so a lone char is enough for `out`.
WORD ADDRMEGETPHONESEPARATOR(LPSTR out) {
    if (!out) return 0;
    std::string s = loadString(kStrPhoneSeparator);
    if (s.empty()) return 0;
    *out = s[0];
    return 1;
}

WORD ADDRMEMULTIPLEADDRESSSTRING(LPSTR out) {
    if (!out) return 0;
    return static_cast<WORD>(LoadString(qvcommon::QvLibInstance(), kStrMultipleAddress, out, ADDR_TEXT_SIZE));
}

// The settings file: directories, options and display choices.
#include <cstdlib>
#include <cstring>

#include "internal.h"

namespace qvutil {

// The environment is read on every call, so a changed QVUTILINI counts from the next lookup. A
// variable that is set but empty is treated as unset.
std::string ConfigFile() {
    const char* e = getenv("QVUTILINI");
    return e && *e ? e : "QVUTIL.INI";
}

std::string ConfigString(LPCSTR section, LPCSTR key, LPCSTR fallback) {
    // A longer value is cut to 259 characters plus the terminating zero.
    char buf[QVUTIL_MAXPATH];
    GetPrivateProfileString(section, key, fallback, buf, sizeof buf, ConfigFile().c_str());
    return buf;
}

std::string UserDirectory() {
    // Callers append "\\" and a name, so "C:\MAIL\\" becomes "C:\MAIL"; the size test keeps a lone
    // "\" from shrinking to nothing, which would read as unset.
    std::string d = ConfigString("Directories", "User", "");
    while (d.size() > 1 && (d.back() == '\\' || d.back() == '/')) d.pop_back();
    return d;
}

std::string HostPath(LPCSTR path) {
    if (!path || !*path) return {};
    OFSTRUCT ofs{};
    // OF_PARSE only fills in the structure and opens nothing, so a path whose file does not exist
    // yet still resolves. Copy destinations depend on this.
    if (OpenFile(path, &ofs, OF_PARSE) == HFILE_ERROR) return {};
    return ofs.szPathName;
}

}  // namespace qvutil

namespace {
// A directory as a returned text: empty in the file means none.
LPCSTR directory(LPCSTR key, std::string& keep) {
    // The returned pointer refers to the caller's string, so each routine passes its own static
    // one and its text lasts until that routine runs again.
    keep = qvutil::ConfigString("Directories", key, "");
    return keep.empty() ? nullptr : keep.c_str();
}
}  // namespace

WORD UTILGETOPTION(WORD group, WORD id, WORD* out) {
    char key[16];
    // Group 3 and id 12 look up "3.12". Two WORDs take at most five digits each, so the key needs
    // 12 bytes at the most.
    wsprintf(key, "%u.%u", group, id);
    std::string v = qvutil::ConfigString("Options", key, "");
    if (v.empty()) return 0;
    char* end = nullptr;
    // Base 0 accepts decimal, hexadecimal and octal: "16", "0x10" and "020" all give 16.
    long n = strtol(v.c_str(), &end, 0);
    // No digits were read: the option counts as unset and the caller's value stays as it was.
    if (end == v.c_str()) return 0;
    if (out) *out = static_cast<WORD>(n);
    return 1;
}

LPCSTR UTILGETPROGRAMDIR() {
    static std::string keep;
    return directory("Program", keep);
}

LPCSTR UTILGETVIEWERDIR() {
    static std::string keep;
    LPCSTR d = directory("Viewer", keep);
    // The fallback text belongs to UTILGETPROGRAMDIR, and is null when neither directory is set.
    return d ? d : UTILGETPROGRAMDIR();
}

WORD UTILGETUSERPATH(WORD type, LPSTR out, LPCSTR fileName) {
    if (!out) return 0;
    // Emptied before the checks, so each later refusal leaves an empty string behind.
    out[0] = 0;
    std::string dir = qvutil::UserDirectory();
    if (type != 1 || dir.empty() || !fileName || !*fileName) return 0;
    std::string p = dir + "\\" + fileName;
    // The size leaves out the terminating zero, so 259 characters is the longest path that fits.
    if (p.size() >= QVUTIL_MAXPATH) return 0;
    memcpy(out, p.c_str(), p.size() + 1);
    return 1;
}

WORD UTILUSEWHITEBACKGROUND() {
    return GetPrivateProfileInt("Display", "WhiteBackground", 1, qvutil::ConfigFile().c_str()) != 0;
}

DWORD UTILGETDIALOGTIMEOUT() {
    return GetPrivateProfileInt("Display", "DialogTimeout", 0, qvutil::ConfigFile().c_str());
}

// qvrules: runs one message header, built from options, through the user's rules as the
// mail client would (RUXLIBSETGLOBAL, FILTERWITHRULES, RUXLIBCLEANUP) and prints the result:
//     result 2 (action 258)      or      result 1 (action 257 or no rule matched)
//
//   qvrules --user DIR --ini FILE [--base DIR] [--sender NAME[@PO]] [--subject TEXT]
//           [--to|--cc|--bcc NAME[@PO]]... [--date DD.MM.YY] [--time HH:MM] [--size BYTES]
//           [--priority N] [--attach TYPE:FILENAME]... [--value N]
//
// Exit code 0 with a result, 1 when the user directory or the settings file cannot be read
// or the library cannot be loaded, 2 for a bad option or a header that does not fit.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qvrules/qvrules.h"
#include "win/windows.h"

namespace {

struct Header {
    std::vector<uint8_t> fixed = std::vector<uint8_t>(32, 0), items, names;
    void put(size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) fixed[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    bool item(std::vector<uint8_t>& to, uint8_t tag, const std::vector<uint8_t>& data) {
        if (data.size() > 255) return false;
        to.push_back(tag);
        to.push_back(static_cast<uint8_t>(data.size()));
        to.insert(to.end(), data.begin(), data.end());
        return true;
    }
    bool text(std::vector<uint8_t>& to, uint8_t tag, const std::string& s) {
        std::vector<uint8_t> d(s.begin(), s.end());
        d.push_back(0);
        return item(to, tag, d);
    }
    // NAME[@PO]: the name item, then the post office item right after it.
    bool address(uint8_t tag, const std::string& a) {
        size_t at = a.rfind('@');
        if (!text(items, tag, a.substr(0, at))) return false;
        return at == std::string::npos || text(items, 15, a.substr(at + 1));
    }
};

int usage(const char* why) {
    std::fprintf(stderr, "qvrules: %s\nusage: qvrules --user DIR --ini FILE [--base DIR] [--sender NAME[@PO]]\n"
                         "  [--subject TEXT] [--to|--cc|--bcc NAME[@PO]]... [--date DD.MM.YY] [--time HH:MM]\n"
                         "  [--size BYTES] [--priority N] [--attach TYPE:FILENAME]... [--value N]\n", why);
    return 2;
}

bool number(const char* s, unsigned long max, unsigned long& out) {
    char* end = nullptr;
    out = std::strtoul(s, &end, 10);
    return *s && !*end && out <= max;
}

// The host path of a DOS path as the rule library opens it; a bare settings file name lies in
// the Windows directory.
std::string hostPath(std::string name, bool settings) {
    if (settings && name.find_first_of("\\/:") == std::string::npos) {
        char dir[260];
        GetWindowsDirectory(dir, sizeof dir);
        name = std::string(dir) + "\\" + name;
    }
    OFSTRUCT ofs{};
    if (OpenFile(name.c_str(), &ofs, OF_PARSE) == HFILE_ERROR) return {};
    return ofs.szPathName;
}

}  // namespace

int main(int argc, char** argv) {
    std::string user, ini, base = ".";
    Header h;
    unsigned long value = 0;
    uint16_t attachments = 0;
    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        if (i + 1 >= argc) return usage(("missing value of " + opt).c_str());
        const char* v = argv[++i];
        unsigned long n = 0, a = 0, b = 0, c = 0;
        bool ok = true;
        if (opt == "--user") user = v;
        else if (opt == "--ini") ini = v;
        else if (opt == "--base") base = v;
        else if (opt == "--sender") ok = h.address(1, v);
        else if (opt == "--subject") ok = h.text(h.items, 5, v);
        else if (opt == "--to") ok = h.address(3, v);
        else if (opt == "--cc") ok = h.address(11, v);
        else if (opt == "--bcc") ok = h.address(17, v);
        else if (opt == "--size" && (ok = number(v, 0xFFFFFFFFul, n))) h.put(0, static_cast<uint32_t>(n), 4);
        else if (opt == "--value") ok = number(v, 0xFFFFFFFFul, value);
        else if (opt == "--priority") {
            char* end = nullptr;
            long p = std::strtol(v, &end, 10);
            ok = *v && !*end && p >= -128 && p <= 127 && h.item(h.items, 22, {static_cast<uint8_t>(p)});
        } else if (opt == "--date") {
            int used = 0;
            ok = std::sscanf(v, "%lu.%lu.%lu%n", &a, &b, &c, &used) == 3 && !v[used] && a <= 31 && b <= 12 && c <= 99;
            if (ok) h.put(18, static_cast<uint32_t>(a | b << 8 | c << 16), 4);
        } else if (opt == "--time") {
            int used = 0;
            ok = std::sscanf(v, "%lu:%lu%n", &a, &b, &used) == 2 && !v[used] && a < 24 && b < 60;
            if (ok) h.put(22, static_cast<uint32_t>(b << 8 | a << 16), 4);
        } else if (opt == "--attach") {
            const char* colon = std::strchr(v, ':');
            std::string type = colon ? std::string(v, colon) : "";
            ok = colon && number(type.c_str(), 0xFFFF, n);
            if (ok) {
                std::vector<uint8_t> d(10, 0);
                d[0] = static_cast<uint8_t>(attachments);
                d[1] = static_cast<uint8_t>(attachments >> 8);
                d[2] = static_cast<uint8_t>(n);
                d[3] = static_cast<uint8_t>(n >> 8);
                ok = h.item(h.items, 6, d) && h.text(h.names, 7, colon + 1);
                h.put(26, ++attachments, 2);
            }
        } else {
            return usage(("unknown option " + opt).c_str());
        }
        if (!ok) return usage(("bad value of " + opt).c_str());
    }
    if (user.empty() || ini.empty()) return usage("--user and --ini are needed");
    struct stat st;
    std::string userPath = hostPath(user, false), iniPath = hostPath(ini, true);
    if (userPath.empty() || stat(userPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "qvrules: %s is not a directory\n", user.c_str());
        return 1;
    }
    FILE* f = nullptr;
    if (iniPath.empty() || stat(iniPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !(f = std::fopen(iniPath.c_str(), "rb"))) {
        if (iniPath.empty() || iniPath == ini) std::fprintf(stderr, "qvrules: cannot read %s\n", ini.c_str());
        else std::fprintf(stderr, "qvrules: cannot read %s (%s)\n", ini.c_str(), iniPath.c_str());
        return 1;
    }
    std::fclose(f);
    std::vector<uint8_t> bytes = h.fixed;
    bytes.insert(bytes.end(), h.items.begin(), h.items.end());
    bytes.insert(bytes.end(), h.names.begin(), h.names.end());
    if (bytes.size() > 0xFFFF) return usage("the header is longer than 65535 bytes");

    HINSTANCE lib = LoadLibrary("QVRULES.DLL");
    if (WinLoadFailed(lib)) {
        std::fprintf(stderr, "qvrules: QVRULES.DLL cannot be loaded\n");
        return 1;
    }
    auto setGlobal = WinProcAs<RUXLIBSETGLOBALPROC>(GetProcAddress(lib, "RUXLIBSETGLOBAL"));
    auto filter = WinProcAs<FILTERWITHRULESPROC>(GetProcAddress(lib, "FILTERWITHRULES"));
    auto cleanup = WinProcAs<RUXLIBCLEANUPPROC>(GetProcAddress(lib, "RUXLIBCLEANUP"));
    if (!setGlobal || !filter || !cleanup) {
        std::fprintf(stderr, "qvrules: QVRULES.DLL lacks its routines\n");
        return 1;
    }
    RULEENVBLOCK env{};
    env.baseDirectory = base.c_str();
    env.iniFile = ini.c_str();
    env.userDirectory = user.c_str();
    setGlobal(&env);
    WORD result = filter(bytes.data(), static_cast<WORD>(bytes.size()), static_cast<DWORD>(value));
    cleanup();
    if (result == RULE_RESULT_SECOND) std::printf("result 2 (action 258)\n");
    else std::printf("result 1 (action 257 or no rule matched)\n");
    return 0;  // the library stays loaded until the process ends, as in the client
}

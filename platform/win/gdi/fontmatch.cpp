// Font lookup through fontconfig. The families GDI's own face map and built-in raster faces
// ask for are looked up in the system's font list alone: a configuration of fontconfig's
// main file without the rule files it includes, its fonts read from fontconfig's caches.
// That answers them as the full configuration does for a family that is installed (its rule
// files only add alternatives for families and set rendering hints, which GDI does not
// read), without parsing some sixty rule files at start. A lookup there that does not give
// the family asked for, and every other request, goes to the current configuration: the
// system's, or one a host set up before its first text. Neither is rescanned while the
// program runs.
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <strings.h>
#include <vector>

#include "gdi/advances.h"
#include "gdi/internal.h"

namespace win::gdi {

namespace {

// Families that installed faces answer by name (the targets of the face map, the sources of
// the built-in raster faces).
const char* const kSystemFamilies[] = {"Liberation Sans", "Liberation Serif", "Liberation Mono", "DejaVu Sans",
                                       "DejaVu Sans Mono"};

bool systemFamily(const FcChar8* family) {
    if (!family) return false;
    for (const char* f : kSystemFamilies)
        if (strcasecmp(f, reinterpret_cast<const char*>(family)) == 0) return true;
    return false;
}

// The environment points fontconfig at another file, path or root.
bool pointedElsewhere() {
    return std::getenv("FONTCONFIG_FILE") || std::getenv("FONTCONFIG_PATH") || std::getenv("FONTCONFIG_SYSROOT");
}

// fontconfig's main file without its <include> elements; empty when it cannot be read.
std::string mainFileWithoutIncludes(FcConfig* config) {
    constexpr long kMaxSize = 1 << 20;  // a main file is a few kilobytes
    FcChar8* name = FcConfigGetFilename(config, nullptr);
    if (!name) return {};
    std::string text;
    if (FILE* f = std::fopen(reinterpret_cast<const char*>(name), "rb")) {
        char buf[8192];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && long(text.size()) <= kMaxSize) text.append(buf, n);
        std::fclose(f);
    }
    FcStrFree(name);
    if (long(text.size()) > kMaxSize) return {};
    for (size_t at; (at = text.find("<include")) != std::string::npos;) {
        size_t end = text.find("</include>", at);
        if (end == std::string::npos) return {};  // not a file this reading understands
        text.erase(at, end + 10 - at);
    }
    return text;
}

// The system's font list with the main file's rules, or null when fontconfig is pointed
// elsewhere (the environment names another file, path or root) or the file cannot be used.
FcConfig* systemFonts() {
    static FcConfig* config = [] () -> FcConfig* {
        if (pointedElsewhere()) return nullptr;
        FcConfig* c = FcConfigCreate();
        if (!c) return nullptr;
        std::string text = mainFileWithoutIncludes(c);
        if (text.empty() || !FcConfigParseAndLoadFromMemory(c, reinterpret_cast<const FcChar8*>(text.c_str()), FcFalse) ||
            !FcConfigBuildFonts(c)) {
            FcConfigDestroy(c);
            return nullptr;
        }
        FcConfigSetRescanInterval(c, 0);
        return c;
    }();
    return config;
}

// ---- Faces found, kept between runs --------------------------------------------------------
// What the system's font list answered for a request is kept in the cache directory's file
// "fontmatch" with all the answer depends on: fontconfig's version, the environment that
// places its directories, its main file and every font directory it read (each file's
// device, inode, size and change times, or its absence). A later run that finds all of them
// as they were takes the kept face without starting fontconfig, as fontconfig's own caches
// trust a directory whose times are unchanged; any change, or any damage to the file, makes
// the whole file count for nothing, and the next answer found writes it anew. Lines:
//   PLFM 1
//   fc <version>
//   env <HOME>\t<XDG_DATA_HOME>\t<XDG_CONFIG_HOME>
//   conf\t<path>\t<identity>
//   dir\t<path>\t<identity>               (one per font directory)
//   match\t<request>\t<file>\t<index>\t<family>
//   end
constexpr size_t kKeptMax = 256 * 1024;
constexpr size_t kKeptDirs = 512, kKeptMatches = 256;

struct Kept {
    std::string request, file, family;
    int index = 0;
};

struct KeptFaces {
    std::mutex lock;
    bool read = false;
    std::vector<std::string> header;  // the lines before the answers, as they hold now
    std::vector<Kept> answers;
};

KeptFaces& keptFaces() {
    static auto* k = new KeptFaces;
    return *k;
}

bool plainField(const std::string& s) { return !s.empty() && s.find_first_of("\t\n") == std::string::npos; }

// A file's identity, or "-" when there is none.
std::string identity(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "-";
    char b[160];
    std::snprintf(b, sizeof b, "%llu %llu %llu %lld.%09ld %lld.%09ld", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino), static_cast<unsigned long long>(st.st_size),
                  static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec, static_cast<long long>(st.st_ctim.tv_sec),
                  st.st_ctim.tv_nsec);
    return b;
}

std::string envLine() {
    std::string line = "env";
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
        const char* v = std::getenv(name);
        line += '\t';
        line += v ? v : "";
    }
    return line;
}

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> f;
    size_t a = 0;
    for (size_t t; (t = line.find('\t', a)) != std::string::npos; a = t + 1) f.push_back(line.substr(a, t - a));
    f.push_back(line.substr(a));
    return f;
}

// Reads the kept answers once; they count only when every line is as it should be and every
// file named in the header is as it was.
void readKept(KeptFaces& k) {
    k.read = true;
    std::string text = readCacheFile("fontmatch", kKeptMax);
    std::vector<std::string> lines;
    size_t a = 0;
    for (size_t nl; (nl = text.find('\n', a)) != std::string::npos; a = nl + 1) lines.push_back(text.substr(a, nl - a));
    if (a != text.size() || lines.size() < 5 || lines[0] != "PLFM 1" || lines[1] != "fc " + std::to_string(FcGetVersion()) ||
        lines[2] != envLine() || lines.back() != "end")
        return;
    std::vector<std::string> header(lines.begin(), lines.begin() + 3);
    std::vector<Kept> answers;
    size_t dirs = 0;
    bool conf = false;
    for (size_t i = 3; i + 1 < lines.size(); ++i) {
        std::vector<std::string> f = splitTabs(lines[i]);
        if (f[0] == "conf" || f[0] == "dir") {
            if (!answers.empty() || f.size() != 3 || f[1].empty() || f[1][0] != '/' || identity(f[1]) != f[2]) return;
            if (f[0] == "conf" ? (conf || dirs) : (!conf || ++dirs > kKeptDirs)) return;
            conf = true;
            header.push_back(lines[i]);
        } else if (f[0] == "match") {
            if (!conf || f.size() != 5 || !plainField(f[1]) || f[2].empty() || f[2][0] != '/' || !plainField(f[4]) ||
                answers.size() >= kKeptMatches)
                return;
            char* end = nullptr;
            long index = std::strtol(f[3].c_str(), &end, 10);
            if (f[3].empty() || *end || index < 0 || index > 0xFFFF) return;
            for (const Kept& e : answers)
                if (e.request == f[1]) return;
            answers.push_back({f[1], f[2], f[4], int(index)});
        } else {
            return;
        }
    }
    if (!conf) return;
    k.header = std::move(header);
    k.answers = std::move(answers);
}

// The header lines for the system's font list as it was read now.
std::vector<std::string> headerOf(FcConfig* config) {
    std::vector<std::string> h{"PLFM 1", "fc " + std::to_string(FcGetVersion()), envLine()};
    FcChar8* name = FcConfigGetFilename(config, nullptr);
    if (!name) return {};
    std::string conf = reinterpret_cast<const char*>(name);
    FcStrFree(name);
    if (!plainField(conf) || conf[0] != '/') return {};
    h.push_back("conf\t" + conf + "\t" + identity(conf));
    FcStrList* dirs = FcConfigGetFontDirs(config);
    size_t n = 0;
    for (FcChar8* d; dirs && (d = FcStrListNext(dirs));) {
        std::string dir = reinterpret_cast<const char*>(d);
        if (!plainField(dir) || dir[0] != '/' || ++n > kKeptDirs) {
            FcStrListDone(dirs);
            return {};
        }
        h.push_back("dir\t" + dir + "\t" + identity(dir));
    }
    if (dirs) FcStrListDone(dirs);
    return h;
}

// A request's words, when it can be kept.
std::string requestOf(FcPattern* pat) {
    FcChar8* text = FcNameUnparse(pat);
    if (!text) return {};
    std::string r = reinterpret_cast<const char*>(text);
    FcStrFree(text);
    return plainField(r) ? r : std::string();
}

FcPattern* keptAnswer(const std::string& request) {
    KeptFaces& k = keptFaces();
    std::lock_guard g(k.lock);
    if (!k.read) readKept(k);
    for (const Kept& e : k.answers) {
        if (e.request != request) continue;
        FcPattern* p = FcPatternCreate();
        if (!p) return nullptr;
        FcPatternAddString(p, FC_FILE, reinterpret_cast<const FcChar8*>(e.file.c_str()));
        FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(e.family.c_str()));
        FcPatternAddInteger(p, FC_INDEX, e.index);
        return p;
    }
    return nullptr;
}

void keepAnswer(FcConfig* config, const std::string& request, FcPattern* m) {
    FcChar8* file = nullptr;
    FcChar8* family = nullptr;
    int index = 0;
    if (FcPatternGetString(m, FC_FILE, 0, &file) != FcResultMatch || FcPatternGetString(m, FC_FAMILY, 0, &family) != FcResultMatch)
        return;
    FcPatternGetInteger(m, FC_INDEX, 0, &index);
    Kept e{request, reinterpret_cast<const char*>(file), reinterpret_cast<const char*>(family), index};
    if (!plainField(e.file) || e.file[0] != '/' || !plainField(e.family) || index < 0 || index > 0xFFFF) return;
    KeptFaces& k = keptFaces();
    std::lock_guard g(k.lock);
    if (!k.read) readKept(k);
    std::vector<std::string> header = headerOf(config);
    if (header.empty()) return;
    if (header != k.header) k.answers.clear();  // kept for another font list
    k.header = header;
    if (k.answers.size() >= kKeptMatches) return;
    k.answers.push_back(e);
    std::string text;
    for (const std::string& l : k.header) text += l + "\n";
    for (const Kept& a : k.answers)
        text += "match\t" + a.request + "\t" + a.file + "\t" + std::to_string(a.index) + "\t" + a.family + "\n";
    text += "end\n";
    if (text.size() <= kKeptMax) replaceCacheFile("fontmatch", text);
}

FcPattern* matchIn(FcConfig* config, FcPattern* pat) {
    FcConfigSubstitute(config, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult res;
    return FcFontMatch(config, pat, &res);
}

}  // namespace

bool StartFontConfig() {
    static bool ok = [] {
        if (!FcInit()) return false;
        FcConfigSetRescanInterval(nullptr, 0);
        return true;
    }();
    return ok;
}

FcPattern* MatchFont(FcPattern* pat) {
    FcChar8* family = nullptr;
    if (FcPatternGetString(pat, FC_FAMILY, 0, &family) == FcResultMatch && systemFamily(family) && !pointedElsewhere()) {
        std::string request = requestOf(pat);
        if (!request.empty())
            if (FcPattern* kept = keptAnswer(request)) return kept;
        if (FcConfig* sys = systemFonts()) {
            FcPattern* asked = FcPatternDuplicate(pat);
            FcPattern* m = asked ? matchIn(sys, asked) : nullptr;
            if (asked) FcPatternDestroy(asked);
            FcChar8* got = nullptr;
            FcChar8* file = nullptr;
            if (m && FcPatternGetString(m, FC_FAMILY, 0, &got) == FcResultMatch && got &&
                strcasecmp(reinterpret_cast<const char*>(got), reinterpret_cast<const char*>(family)) == 0 &&
                FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch && file) {
                if (!request.empty()) keepAnswer(sys, request, m);
                return m;
            }
            if (m) FcPatternDestroy(m);
        }
    }
    if (!StartFontConfig()) return nullptr;
    return matchIn(nullptr, pat);
}

}  // namespace win::gdi

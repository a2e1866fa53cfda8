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

#include <cstdio>
#include <cstdlib>
#include <string>
#include <strings.h>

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
        if (std::getenv("FONTCONFIG_FILE") || std::getenv("FONTCONFIG_PATH") || std::getenv("FONTCONFIG_SYSROOT"))
            return nullptr;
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
    if (FcPatternGetString(pat, FC_FAMILY, 0, &family) == FcResultMatch && systemFamily(family))
        if (FcConfig* sys = systemFonts()) {
            FcPattern* asked = FcPatternDuplicate(pat);
            FcPattern* m = asked ? matchIn(sys, asked) : nullptr;
            if (asked) FcPatternDestroy(asked);
            FcChar8* got = nullptr;
            FcChar8* file = nullptr;
            if (m && FcPatternGetString(m, FC_FAMILY, 0, &got) == FcResultMatch && got &&
                strcasecmp(reinterpret_cast<const char*>(got), reinterpret_cast<const char*>(family)) == 0 &&
                FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch && file)
                return m;
            if (m) FcPatternDestroy(m);
        }
    if (!StartFontConfig()) return nullptr;
    return matchIn(nullptr, pat);
}

}  // namespace win::gdi

// Module table: libraries register their WinModuleDef from a static constructor; LoadLibrary
// opens shared objects and finds their registration by real path.
#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/internal.h"
#include "win/module.h"

namespace {

struct Module {
    const WinModuleDef* def = nullptr;  // null once the object is unloaded
    std::string path;                   // real path of the file
    std::string name;                   // module name (empty for a program without one)
    void* dl = nullptr;                 // dlopen handle while LoadLibrary counts are held
    int loadCount = 0;                  // outstanding LoadLibrary calls
    bool linked = false;                // loaded with the program, not by LoadLibrary
    bool initPending = false;           // LibMain still to run
    bool initOk = true;
    bool freeing = false;               // unloaded by FreeLibrary (WEP gets WEP_FREE_DLL)
    bool noInstanceData = false;        // may stay mapped after the last FreeLibrary
    void* resident = nullptr;           // dlopen handle kept past the last FreeLibrary
    const WinModuleDef* residentDef = nullptr;  // the declaration while freed but mapped
};

struct ModuleTable {
    std::recursive_mutex lock;
    std::vector<Module*> modules;  // never freed: handles stay valid for the process
    std::string loadingPath;       // real path being dlopen()ed by LoadLibrary
};

ModuleTable& table() {
    static ModuleTable* t = new ModuleTable;  // outlives every library's destructors
    return *t;
}

std::string fullRealPath(const char* p) {
    char buf[PATH_MAX];
    if (p && realpath(p, buf)) return buf;
    return p ? p : "";
}

// A file's resolved path. The directories of module files are resolved once and kept (a
// program looks in a few of them again and again); the file itself is looked at each time,
// and a link goes through the full resolution.
std::string realPath(const char* p) {
    if (!p || p[0] != '/') return fullRealPath(p);
    std::string path = p;
    size_t slash = path.find_last_of('/');
    std::string base = path.substr(slash + 1);
    if (slash == 0 || base.empty() || base == "." || base == "..") return fullRealPath(p);
    struct stat st;
    if (lstat(p, &st) != 0 || S_ISLNK(st.st_mode)) return fullRealPath(p);
    static std::mutex lock;
    static auto* dirs = new std::vector<std::pair<std::string, std::string>>;
    std::string dir = path.substr(0, slash);
    auto join = [&](const std::string& real) { return real + (real == "/" ? "" : "/") + base; };
    std::lock_guard g(lock);
    for (const auto& [asked, real] : *dirs)
        if (asked == dir) return join(real);
    char buf[PATH_MAX];
    if (!realpath(dir.c_str(), buf)) return fullRealPath(p);
    dirs->emplace_back(dir, buf);
    return join(buf);
}

// The resolved name of a file already mapped into the process (a loaded object or the
// program), kept: every module of a library registers with its library's name.
std::string loadedPath(const char* p) {
    static std::mutex lock;
    static auto* known = new std::vector<std::pair<std::string, std::string>>;
    std::lock_guard g(lock);
    for (const auto& [name, real] : *known)
        if (name == p) return real;
    std::string real = realPath(p);
    known->emplace_back(p, real);
    return real;
}

std::string programPath() { return loadedPath("/proc/self/exe"); }

Module* find(HINSTANCE h) {
    auto& t = table();
    for (Module* m : t.modules)
        if (reinterpret_cast<HINSTANCE>(m) == h) return m;
    return nullptr;
}

// The first module of a file (one with a declaration when there is one).
Module* findByPath(const std::string& path) {
    Module* bare = nullptr;
    for (Module* m : table().modules)
        if (m->path == path) {
            if (m->def) return m;
            if (!bare) bare = m;
        }
    return bare;
}

std::string baseName(const std::string& p) {
    size_t s = p.find_last_of('/');
    return s == std::string::npos ? p : p.substr(s + 1);
}

std::string stem(const std::string& name) {
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string dirOf(const std::string& p) {
    size_t s = p.find_last_of('/');
    return s == std::string::npos ? "." : (s == 0 ? "/" : p.substr(0, s));
}

// The program gets a module record of its own so GetModuleHandle(NULL) has an answer.
Module* programModule() {
    std::string exe = programPath();
    Module* m = findByPath(exe);
    if (!m) {
        m = new Module;
        m->path = exe;
        m->linked = true;
        table().modules.push_back(m);
    }
    return m;
}

void runPendingInit() {
    auto& t = table();
    for (size_t i = 0; i < t.modules.size(); ++i) {
        Module* m = t.modules[i];
        if (!m->initPending || !m->def) continue;
        m->initPending = false;
        char cmdLine[] = "";
        m->initOk = m->def->libMain ? m->def->libMain(reinterpret_cast<HINSTANCE>(m), 0, 0, cmdLine) != 0 : true;
    }
}

bool isFile(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Exact name first, then a case-insensitive match in the directory.
std::string findInDirectory(const std::string& dir, const std::string& name) {
    std::string exact = dir + "/" + name;
    if (isFile(exact)) return exact;
    for (const std::string& f : WinFindFiles(dir, name))
        if (strcasecmp(f.c_str(), name.c_str()) == 0) return dir + "/" + f;
    return {};
}

std::string resolveLibrary(const std::string& spec, const void* caller) {
    if (spec.find('/') != std::string::npos) {
        if (isFile(spec)) return spec;
        return findInDirectory(dirOf(spec), baseName(spec));
    }
    std::vector<std::string> dirs;
    Dl_info info;
    if (caller && dladdr(caller, &info) && info.dli_fname && *info.dli_fname)
        dirs.push_back(dirOf(loadedPath(info.dli_fname)));
    dirs.push_back(dirOf(programPath()));
    if (dladdr(reinterpret_cast<const void*>(&resolveLibrary), &info) && info.dli_fname)
        dirs.push_back(dirOf(loadedPath(info.dli_fname)));
    // Then the settings' path: WIN_MODULE_PATH, directories separated by ';' or ':'.
    if (const char* path = getenv("WIN_MODULE_PATH"); path && *path) {
        std::string all = path;
        size_t a = 0;
        while (a <= all.size()) {
            size_t e = all.find_first_of(";:", a);
            std::string d = all.substr(a, e == std::string::npos ? std::string::npos : e - a);
            if (!d.empty() && d[0] == '/') dirs.push_back(d);  // never one relative to the working directory
            if (e == std::string::npos) break;
            a = e + 1;
        }
    }
    // A name without an extension means NAME.DLL.
    std::string name = spec.find('.') == std::string::npos ? spec + ".DLL" : spec;
    for (const std::string& d : dirs) {
        std::string p = findInDirectory(d, name);
        if (!p.empty()) return p;
    }
    return {};
}

HINSTANCE loadError(uintptr_t code) { return reinterpret_cast<HINSTANCE>(code); }

}  // namespace

namespace win::detail {

ModuleRegistrar::ModuleRegistrar(const WinModuleDef* d, const void* anchor) : ModuleRegistrar(d, anchor, false) {}

ModuleRegistrar::ModuleRegistrar(const WinModuleDef* d, const void* anchor, bool noInstanceData) : def(d) {
    auto& t = table();
    std::lock_guard g(t.lock);
    Dl_info info;
    std::string path;
    if (dladdr(anchor, &info) && info.dli_fname && *info.dli_fname) path = loadedPath(info.dli_fname);
    if (path.empty()) path = programPath();
    Module* m = nullptr;
    for (Module* e : t.modules)
        if (e->path == path && (strcasecmp(e->name.c_str(), d->name) == 0 || (e->name.empty() && !e->def))) {
            m = e;
            break;
        }
    if (!m) {
        m = new Module;
        m->path = path;
        t.modules.push_back(m);
    }
    m->name = d->name;
    m->def = d;
    m->linked = path != t.loadingPath;
    m->initPending = true;
    m->initOk = true;
    m->freeing = false;
    m->noInstanceData = noInstanceData;
}

ModuleRegistrar::~ModuleRegistrar() {
    auto& t = table();
    std::lock_guard g(t.lock);
    for (Module* m : t.modules) {
        if (m->residentDef == def) {  // freed before the process ended: no WEP
            m->residentDef = nullptr;
            m->resident = nullptr;
        }
        if (m->def != def) continue;
        if (!m->initPending && m->initOk && def->wep) def->wep(m->freeing ? WEP_FREE_DLL : WEP_SYSTEM_EXIT);
        m->def = nullptr;
        m->initPending = false;
        m->loadCount = 0;
        m->dl = nullptr;
    }
}

}  // namespace win::detail

void WinInitModules() {
    std::lock_guard g(table().lock);
    runPendingInit();
}

HINSTANCE LoadLibrary(LPCSTR fileName) {
    if (!fileName || !*fileName) return loadError(2);
    const void* caller = __builtin_return_address(0);
    auto& t = table();
    std::lock_guard g(t.lock);
    runPendingInit();
    std::string path = resolveLibrary(win::kernel::HostPath(fileName), caller);
    if (path.empty()) return loadError(2);
    path = realPath(path.c_str());
    std::string saved = t.loadingPath;
    t.loadingPath = path;
    void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    t.loadingPath = saved;
    if (!dl) return loadError(11);
    Module* m = findByPath(path);
    if (m && !m->def && m->residentDef) {
        // Still mapped from an earlier load: a fresh load all the same, LibMain included.
        m->def = m->residentDef;
        m->residentDef = nullptr;
        m->linked = false;
        m->initPending = true;
        m->initOk = true;
        m->freeing = false;
    }
    if (!m || !m->def) {
        dlclose(dl);
        return loadError(11);
    }
    runPendingInit();
    if (!m->initOk) {
        if (m->loadCount == 0) {
            m->freeing = true;
            if (m->resident) {  // the dlclose below leaves it mapped
                m->residentDef = m->def;
                m->def = nullptr;
            }
        }
        dlclose(dl);
        return loadError(20);
    }
    m->dl = dl;
    ++m->loadCount;
    return reinterpret_cast<HINSTANCE>(m);
}

BOOL FreeLibrary(HINSTANCE h) {
    auto& t = table();
    std::lock_guard g(t.lock);
    runPendingInit();
    Module* m = find(h);
    if (!m || !m->def || m->loadCount == 0) return FALSE;
    void* dl = m->dl;
    if (--m->loadCount == 0 && m->noInstanceData && !m->linked) {
        // Unloaded as far as the program can tell, but the object stays mapped.
        if (!m->initPending && m->initOk && m->def->wep) m->def->wep(WEP_FREE_DLL);
        m->residentDef = m->def;
        m->def = nullptr;
        m->initPending = false;
        m->dl = nullptr;
        if (!m->resident) m->resident = dl;
        else dlclose(dl);
        return TRUE;
    }
    if (m->loadCount == 0) {
        m->freeing = true;
        m->dl = nullptr;
    }
    dlclose(dl);
    if (m->def) m->freeing = false;  // still mapped (linked or opened elsewhere)
    return TRUE;
}

int GetModuleUsage(HINSTANCE h) {
    std::lock_guard g(table().lock);
    Module* m = find(h);
    if (!m || (!m->def && m != programModule())) return 0;
    return m->loadCount + (m->linked ? 1 : 0);
}

FARPROC GetProcAddress(HINSTANCE h, LPCSTR procName) {
    std::lock_guard g(table().lock);
    runPendingInit();
    Module* m = find(h);
    if (!m || !m->def || !procName) return nullptr;
    const WinModuleDef* d = m->def;
    for (size_t i = 0; i < d->exportCount; ++i) {
        const WinExport& e = d->exports[i];
        if (IS_INTRESOURCE(procName)) {
            if (e.ordinal != 0 && e.ordinal == reinterpret_cast<uintptr_t>(procName)) return e.address;
        } else if (e.name && strcasecmp(e.name, procName) == 0) {
            return e.address;
        }
    }
    return nullptr;
}

HINSTANCE GetModuleHandle(LPCSTR moduleName) {
    auto& t = table();
    std::lock_guard g(t.lock);
    runPendingInit();
    if (!moduleName) return reinterpret_cast<HINSTANCE>(programModule());
    std::string want = win::kernel::HostPath(moduleName);
    bool withDir = want.find('/') != std::string::npos;
    std::string wantReal = withDir ? realPath(want.c_str()) : std::string();
    for (Module* m : t.modules) {
        if (!m->def) continue;
        if (withDir) {
            if (m->path == wantReal) return reinterpret_cast<HINSTANCE>(m);
            continue;
        }
        std::string file = baseName(m->path);
        if (strcasecmp(m->def->name, want.c_str()) == 0 || strcasecmp(file.c_str(), want.c_str()) == 0 ||
            strcasecmp(stem(file).c_str(), want.c_str()) == 0)
            return reinterpret_cast<HINSTANCE>(m);
    }
    return nullptr;
}

int GetModuleFileName(HINSTANCE h, LPSTR fileName, int size) {
    std::lock_guard g(table().lock);
    runPendingInit();
    Module* m = h ? find(h) : programModule();
    if (!m || (!m->def && m != programModule()) || !fileName || size <= 0) return 0;
    int n = static_cast<int>(std::min<size_t>(m->path.size(), static_cast<size_t>(size - 1)));
    memcpy(fileName, m->path.data(), n);
    fileName[n] = 0;
    return n;
}

HINSTANCE WinModuleOfAddress(const void* address) {
    Dl_info info;
    if (!dladdr(address, &info) || !info.dli_fname) return nullptr;
    std::string path = *info.dli_fname ? loadedPath(info.dli_fname) : programPath();
    std::lock_guard g(table().lock);
    Module* m = findByPath(path);
    return m && m->def ? reinterpret_cast<HINSTANCE>(m) : nullptr;
}

const WinModuleDef* WinModuleDefinition(HINSTANCE h) {
    std::lock_guard g(table().lock);
    runPendingInit();
    Module* m = h ? find(h) : programModule();
    return m ? m->def : nullptr;
}

bool WinMatchPattern(const std::string& name, const std::string& pattern) {
    if (pattern == "*.*" || pattern == "*") return true;
    // Iterative wildcard match with one backtrack point.
    size_t n = 0, p = 0, starP = std::string::npos, starN = 0;
    auto eq = [](char a, char b) { return win::kernel::AsciiUpper(a) == win::kernel::AsciiUpper(b); };
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || eq(pattern[p], name[n]))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::vector<std::string> WinFindFiles(const std::string& directory, const std::string& pattern) {
    std::vector<std::string> out;
    DIR* d = opendir(directory.empty() ? "." : directory.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (!WinMatchPattern(name, pattern)) continue;
        if (!isFile((directory.empty() ? "." : directory) + "/" + name)) continue;
        out.push_back(name);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

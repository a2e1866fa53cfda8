// DOS path names on Linux: drive letters through DOSDRIVE_<letter>, both separators,
// case-insensitive lookup of each component, new names normalised to upper-case 8.3.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "codepage/codepage.h"
#include "internal.h"

namespace dos::detail {
namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool invalid_char(unsigned char c, bool wild) {
    if (c < 0x20) return true;
    if (wild && (c == '?' || c == '*')) return false;
    return std::strchr("\"*+,/:;<=>?[\\]|", c) != nullptr;
}

std::string cwd() {
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf)) return "/";
    return buf;
}

// Root without a trailing '/', "" for "/".
std::string trim_root(std::string root) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (root == "/") root.clear();
    return root;
}

// True when `dir` is `root` or lies below it.
bool inside(const std::string& dir, const std::string& root) {
    if (root.empty()) return true;
    return dir.compare(0, root.size(), root) == 0 && (dir.size() == root.size() || dir[root.size()] == '/');
}

bool is_dir(const std::string& path) {
    struct stat st;
    return stat(path.empty() ? "/" : path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// FCB form back to "NAME.EXT".
std::string fcb_text(const char fcb[11]) {
    std::string s(fcb, 8);
    s.erase(s.find_last_not_of(' ') + 1);
    std::string ext(fcb + 8, 3);
    ext.erase(ext.find_last_not_of(' ') + 1);
    if (!ext.empty()) s += "." + ext;
    return s;
}

// Index of one directory by DOS name: the smallest Linux name for each FCB form. It is
// trusted while the directory's identity and change times are those it was built at, and
// kept up to date by this process's own creations and removals, so creating many new
// names in one directory reads it once instead of once per name.
struct DirStamp {
    dev_t dev = 0;
    ino_t ino = 0;
    timespec mtime{}, ctime{};
};

struct DirIndex : DirStamp {
    std::unordered_map<std::string, std::string> by_fcb;
};

std::unordered_map<std::string, DirIndex>& dir_indexes() {
    static std::unordered_map<std::string, DirIndex> m;
    return m;
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

void stamp(DirStamp& x, const struct stat& st) {
    x.dev = st.st_dev;
    x.ino = st.st_ino;
    x.mtime = st.st_mtim;
    x.ctime = st.st_ctim;
}

bool current(const DirStamp& x, const struct stat& st) {
    return x.dev == st.st_dev && x.ino == st.st_ino && same_time(x.mtime, st.st_mtim) &&
           same_time(x.ctime, st.st_ctim);
}

// Adds `name` to the index when DOS can see it, keeping the smallest spelling per form.
void index_name(DirIndex& x, const char* name) {
    std::string dos;
    char fcb[11];
    if (name[0] == '.' || !dos_name_of(name, dos) || !fcb_name(dos, false, fcb)) return;
    auto [it, fresh] = x.by_fcb.try_emplace(std::string(fcb, 11), name);
    if (!fresh && std::strcmp(name, it->second.c_str()) < 0) it->second = name;
}

const DirIndex* index_of(const std::string& dir) {
    const std::string path = dir.empty() ? "/" : dir;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return nullptr;
    auto& all = dir_indexes();
    auto it = all.find(dir);
    if (it != all.end() && current(it->second, st)) return &it->second;
    if (all.size() >= 64) all.clear();
    DIR* d = opendir(path.c_str());
    if (!d) return nullptr;
    DirIndex x;
    stamp(x, st);  // taken before reading: a change while reading shows at the next look
    while (dirent* e = readdir(d)) index_name(x, e->d_name);
    closedir(d);
    return &(all[dir] = std::move(x));
}

// An entry found in a directory.
struct Entry {
    std::string name;                   // its Linux name
    bool is_dir = false;                // it is a directory, or a link to one
    const DirIndex* listing = nullptr;  // the directory's index, when the name came from it
};

// Finds the entry of `dir` whose DOS name equals `fcb`; the smallest such name when several
// differ only in case. Returns false when none.
bool find_entry(const std::string& dir, const char fcb[11], Entry& found) {
    // The upper-case spelling, as this layer creates names, sorts first among the case
    // variants of a name: when it exists it is the answer, without reading the directory.
    std::string upper_name = codepage::oem_to_utf8(fcb_text(fcb));
    const std::string full = dir + "/" + upper_name;
    struct stat st;
    if (lstat(full.c_str(), &st) == 0) {
        found.name = std::move(upper_name);
        found.is_dir = S_ISLNK(st.st_mode) ? is_dir(full) : S_ISDIR(st.st_mode);
        found.listing = nullptr;
        return true;
    }
    const DirIndex* x = index_of(dir);
    if (!x) return false;
    auto it = x->by_fcb.find(std::string(fcb, 11));
    if (it == x->by_fcb.end()) return false;
    found.name = it->second;
    found.is_dir = is_dir(dir + "/" + found.name);
    found.listing = x;
    return true;
}

// A directory part of a path already resolved from one starting directory: the Linux
// directory it led to, and each component that came from its directory's listing. The other
// components were found under their own names (as written, or in upper case), which stay the
// answer for as long as they exist; so the route holds while its directory exists and each
// listed component would be found as before: no upper-case spelling beside it and the same
// listing.
struct Route {
    struct Listed {
        std::string dir;         // the directory that was listed
        std::string upper_name;  // the upper-case spelling that was missing there
        DirStamp stamp;          // the listing's identity and times
    };
    std::string linux_dir;
    std::vector<Listed> listed;
};

std::unordered_map<std::string, Route>& routes() {
    static std::unordered_map<std::string, Route> m;
    return m;
}

bool route_holds(const Route& r) {
    if (!is_dir(r.linux_dir)) return false;
    for (const Route::Listed& l : r.listed) {
        struct stat st;
        if (lstat((l.dir + "/" + l.upper_name).c_str(), &st) == 0) return false;
        if (stat(l.dir.empty() ? "/" : l.dir.c_str(), &st) != 0 || !current(l.stamp, st)) return false;
    }
    return true;
}

// True when `name` already has 8.3 form: at most eight characters, a dot and three.
bool strict_83(std::string_view name) {
    size_t dot = name.find('.');
    if (dot == std::string_view::npos) return !name.empty() && name.size() <= 8;
    return dot >= 1 && dot <= 8 && name.size() - dot - 1 <= 3 && name.find('.', dot + 1) == std::string_view::npos;
}

// True when `name` is a DOS short name as written: 8.3 form, no blank, no character DOS
// refuses, and no byte above 7Fh (those are OEM letters to DOS, but a host's UTF-8 name may
// hold them too, so the host name is tried first).
bool short_name(std::string_view name) {
    if (!strict_83(name)) return false;
    for (unsigned char c : name)
        if (c == ' ' || c >= 0x80 || invalid_char(c, false)) return false;
    return true;
}

}  // namespace

void note_entry(const std::string& linux_path, bool present) {
    size_t slash = linux_path.rfind('/');
    if (slash == std::string::npos) return;
    std::string dir = linux_path.substr(0, slash);
    auto& all = dir_indexes();
    auto it = all.find(dir);
    if (it == all.end()) return;
    DirIndex& x = it->second;
    struct stat st;
    if (stat(dir.empty() ? "/" : dir.c_str(), &st) != 0) {
        all.erase(it);
        return;
    }
    const char* name = linux_path.c_str() + slash + 1;
    if (present) {
        index_name(x, name);
    } else {
        for (auto e = x.by_fcb.begin(); e != x.by_fcb.end(); ++e)
            if (e->second == name) {
                x.by_fcb.erase(e);
                break;
            }
    }
    stamp(x, st);
}

bool fcb_name(std::string_view name, bool wild, char out[11]) {
    std::memset(out, ' ', 11);
    if (name.empty()) return false;
    size_t dot = name.find('.');
    std::string_view base = name.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    if (ext.find('.') != std::string_view::npos) return false;
    if (base.empty() && !(wild && !ext.empty())) return false;
    auto fill = [&](std::string_view part, char* field, size_t width) {
        for (size_t i = 0; i < part.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(part[i]);
            if (invalid_char(c, wild) || c == ' ') return false;
            if (c == '*') {
                for (size_t k = i; k < width; ++k) field[k] = '?';
                return true;
            }
            if (i < width) field[i] = upper(static_cast<char>(c));  // longer parts are cut
        }
        return true;
    };
    return fill(base, out, 8) && fill(ext, out + 8, 3);
}

bool dos_name_of(const char* linux_name, std::string& out) {
    out = codepage::utf8_to_oem(linux_name);
    if (out.find('?') != std::string::npos && std::strchr(linux_name, '?') == nullptr) return false;
    size_t dot = out.find('.');
    size_t base = dot == std::string::npos ? out.size() : dot;
    size_t ext = dot == std::string::npos ? 0 : out.size() - dot - 1;
    if (base == 0 || base > 8 || ext > 3 || (dot != std::string::npos && ext == 0)) return false;
    char fcb[11];
    if (!fcb_name(out, false, fcb)) return false;
    for (char& c : out) c = upper(c);
    return true;
}

std::string drive_root(char letter) {
    char name[] = "DOSDRIVE_X";
    name[9] = upper(letter);
    const char* v = std::getenv(name);
    if (!v || !*v) return {};
    return v;
}

char current_drive() { return current_drive_of(cwd()); }

char current_drive_of(const std::string& here) {
    // The mapped roots from one pass over the environment, each letter's first setting as
    // getenv finds it.
    const char* roots[26] = {};
    for (char** e = environ; e && *e; ++e) {
        const char* v = *e;
        if (std::strncmp(v, "DOSDRIVE_", 9) != 0 || v[9] < 'A' || v[9] > 'Z' || v[10] != '=') continue;
        if (!roots[v[9] - 'A']) roots[v[9] - 'A'] = v + 11;
    }
    char best = 'C';
    size_t best_len = 0;
    for (char l = 'A'; l <= 'Z'; ++l) {
        const char* root = roots[l - 'A'];
        if (!root || !*root) continue;
        std::string r = trim_root(root);
        if (inside(here, r) && (best_len == 0 || r.size() + 1 > best_len)) {
            best = l;
            best_len = r.size() + 1;
        }
    }
    return best;
}

Resolved resolve(const char* dos_path, Last last, std::string* pattern) {
    Resolved r;
    if (!dos_path) {
        r.error = ERROR_PATH_NOT_FOUND;
        return r;
    }
    std::string_view p(dos_path);
    std::string root;  // Linux root of the drive, trimmed
    std::string base;  // where the path starts
    bool have_root = false;
    if (p.size() >= 2 && p[1] == ':') {
        char l = upper(p[0]);
        if (l < 'A' || l > 'Z') {
            r.error = ERROR_INVALID_DRIVE;
            return r;
        }
        std::string mapped = drive_root(l);
        if (mapped.empty()) {
            r.error = ERROR_INVALID_DRIVE;
            return r;
        }
        r.drive = l;
        root = trim_root(mapped);
        have_root = true;
        p.remove_prefix(2);
        std::string here = cwd();
        base = inside(here, root) ? here : root;
    } else {
        base = cwd();
        r.drive = current_drive_of(base);
        std::string mapped = drive_root(r.drive);
        root = mapped.empty() ? std::string() : trim_root(mapped);
        have_root = !mapped.empty();
    }
    bool rooted = !p.empty() && (p[0] == '\\' || p[0] == '/');
    // Without a drive letter a leading '/' is a Linux path from "/", never one rooted on the
    // current drive: the same from every working directory.
    const bool linux_path = rooted && p[0] == '/' && !(dos_path[0] != 0 && dos_path[1] == ':');
    if (linux_path) {
        root.clear();
        have_root = false;
    }
    if (rooted) base = root;
    have_root = have_root && inside(base, root);  // ".." stops at the root only inside it
    if (base == "/") base.clear();

    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == '\\' || p[i] == '/') {
            if (i > start) parts.push_back(p.substr(start, i - start));
            start = i + 1;
        }
    }
    bool trailing_sep = !p.empty() && (p.back() == '\\' || p.back() == '/');
    std::string tail;
    if (last == Last::Pattern) {
        if (!parts.empty() && !trailing_sep) {
            tail = std::string(parts.back());
            parts.pop_back();
        }
        if (pattern) *pattern = tail;
    }

    std::string cur = base;
    // The directory components, resolved once per starting point and kept while they hold.
    const size_t dirs = last == Last::Pattern ? parts.size() : parts.size() - (parts.empty() ? 0 : 1);
    std::string route_key;
    Route route;
    bool keep_route = dirs > 0;
    size_t first = 0;
    if (keep_route) {
        route_key = base;
        route_key += '\0';
        route_key += have_root ? root : std::string(1, '\0');
        for (size_t i = 0; i < dirs; ++i) {
            if (parts[i] == "..") keep_route = false;  // a route through ".." checks what it passed
            route_key += '\\';
            route_key += parts[i];
        }
        auto& all = routes();
        auto it = keep_route ? all.find(route_key) : all.end();
        if (it != all.end()) {
            if (route_holds(it->second)) {
                cur = it->second.linux_dir;
                first = dirs;
                keep_route = false;
            } else {
                all.erase(it);
            }
        }
    }
    auto keep = [&] {
        auto& all = routes();
        if (all.size() >= 256) all.clear();
        route.linux_dir = cur;
        all[route_key] = std::move(route);
        keep_route = false;
    };
    for (size_t i = first; i < parts.size(); ++i) {
        if (keep_route && i == dirs) keep();
        std::string_view part = parts[i];
        bool final = i + 1 == parts.size() && last != Last::Pattern;
        if (part == ".") {
            if (final) r.error = ERROR_PATH_NOT_FOUND;
            if (final) return r;
            continue;
        }
        if (part == "..") {
            if (final || (have_root && cur.size() <= root.size()) || cur.empty()) {
                r.error = ERROR_PATH_NOT_FOUND;
                return r;
            }
            cur.erase(cur.rfind('/'));
            continue;
        }
        if (!short_name(part)) {
            // A directory name DOS cannot spell (a long Linux directory above the post
            // office, a name with a blank, a host's UTF-8 name, the program's own directory)
            // is followed when it exists exactly as written, whatever its length; files are
            // never opened or created under such names.
            std::string exact = cur + "/" + std::string(part);
            struct stat st;
            if (stat(exact.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                cur = std::move(exact);
                if (final) r.exists = r.is_dir = true;
                continue;
            }
        }
        char fcb[11];
        if (!fcb_name(part, false, fcb)) {
            r.error = final && last == Last::Existing ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
            return r;
        }
        Entry entry;
        if (find_entry(cur, fcb, entry)) {
            if (entry.listing && keep_route)
                route.listed.push_back({cur, codepage::oem_to_utf8(fcb_text(fcb)), *entry.listing});
            cur += "/" + entry.name;
            if (final) {
                r.exists = true;
                r.is_dir = entry.is_dir;
            } else if (!entry.is_dir) {
                r.error = ERROR_PATH_NOT_FOUND;
                return r;
            }
        } else if (final) {
            if (last == Last::Existing) {
                r.error = ERROR_FILE_NOT_FOUND;
                return r;
            }
            cur += "/" + codepage::oem_to_utf8(fcb_text(fcb));
        } else {
            r.error = ERROR_PATH_NOT_FOUND;
            return r;
        }
    }
    if (keep_route) keep();
    if (last != Last::Pattern && (parts.empty() || trailing_sep)) {
        // A bare directory ("M:", "\", "DIR\") names no file.
        r.error = last == Last::Existing ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
        if (!is_dir(cur)) r.error = ERROR_PATH_NOT_FOUND;
        r.path = cur.empty() ? "/" : cur;
        r.exists = r.is_dir = is_dir(cur);
        return r;
    }
    if (last == Last::Pattern && !is_dir(cur)) {
        r.error = ERROR_PATH_NOT_FOUND;
        return r;
    }
    r.path = cur.empty() ? "/" : cur;
    return r;
}

WORD dos_error(int err) {
    switch (err) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case EBADF: return ERROR_INVALID_HANDLE;
        case EXDEV: return ERROR_NOT_SAME_DEVICE;
        case ENOSPC: return ERROR_DISK_FULL;
        case EROFS: return ERROR_WRITE_PROTECT;
        case EINVAL: return ERROR_SEEK;
        default: return ERROR_ACCESS_DENIED;
    }
}

}  // namespace dos::detail

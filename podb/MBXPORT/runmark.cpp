/*
 * Keeps a marker file in the post office directory that names the files a run is making, so that a
 * later run can delete what an interrupted one left. run_marker_start clears away an earlier
 * marker's files and writes a new marker, run_marker_note adds a line for each file, and
 * run_marker_end deletes the marker. They share g_marker, whose handle is 0 while no marker is
 * held; noting and ending then do nothing.
 */
#include "runmark.h"

#include <cctype>
#include <map>
#include <set>

#include "console.h"
#include "pagefile.h"
#include "podb/sys.h"

namespace mbx {

namespace {

constexpr const char* kSignature = "MBXPORT unfinished post office";
constexpr uint32_t kMaxMarker = 64 * 1024;  // a longer file is not a marker of ours

struct Marker {
    uint16_t fd = 0;
    // Offset at which the next line is written; append moves it on only after a full write.
    uint32_t end = 0;
    std::string dir;  // the post office directory, with its separator
};
Marker g_marker;

bool same_name(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
    return i == a.size() && !b[i];
}

// The names a run creates: nothing else is ever removed on a marker's word.
bool removable(char where, const std::string& name) {
    // 'W' names lie in the run's working directory, 'N' names in the post office directory. A new
    // kind of file must be added here too, or a later run refuses the whole marker that lists it.
    if (where == 'W') return same_name(name, "MBXPORT.EXP") || same_name(name, "PELLORA.UND");
    for (const char* n : {"VANDRY.INI", "ZUNTDATA", "MLANDATA", "HXDERROR.LOG", "HXDCHECK"})
        if (same_name(name, n)) return true;
    // User files are USR and five hex digits, such as USR0001A.
    if (name.size() != 8 || !same_name(name.substr(0, 3), "USR")) return false;
    for (size_t i = 3; i < 8; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

// The current directory as DOS names it.
std::string current_dir() {
    podb::Regs in, out;
    // DOS function 19h returns the current drive, 0 for A. Function 47h below gives the path
    // without drive or leading backslash, which is why both are put in front.
    in.ax = 0x1900;
    podb::sys_int(0x21, in, out);
    std::string dir(1, static_cast<char>('A' + out.al()));
    dir += ":\\";
    char buf[64] = {};
    in = {};
    in.ax = 0x4700;
    in.dx = 0;
    in.dssi = buf;
    // An empty result means the directory is unknown; run_marker_start then leaves 'W' files
    // alone.
    if (podb::sys_int(0x21, in, out) & 1) return std::string();
    return dir + buf;
}

void append(const std::string& line) {
    std::string text = line + "\r\n";
    if (!write_at(g_marker.fd, g_marker.end, text.data(), text.size()))
        fatal(1, "ERROR: " + g_marker.dir + kRunMarker + " cannot be written.\n");
    g_marker.end += static_cast<uint32_t>(text.size());
}

// Splits the marker text into lines; false when it is not an MBXPORT marker.
bool parse(const std::string& text, std::string& cwd, std::map<std::string, bool>& files) {
    std::string sig = kSignature;
    size_t eol = text.find("\r\n");
    std::string first = text.substr(0, eol);
    // Cut short while it was written: the run had made nothing yet.
    if (eol == std::string::npos) return sig.compare(0, first.size(), first) == 0;
    if (first != sig) return false;
    for (size_t at = eol + 2; at < text.size();) {
        size_t next = text.find("\r\n", at);
        if (next == std::string::npos) break;  // a line cut short: its file was not created
        std::string line = text.substr(at, next - at);
        at = next + 2;
        if (line.compare(0, 4, "CWD ") == 0) {
            cwd = line.substr(4);
            continue;
        }
        // A leading '-' withdraws a name noted before.
        bool made = line[0] != '-';
        std::string rest = made ? line : line.substr(1);
        if (rest.size() < 3 || (rest[0] != 'N' && rest[0] != 'W') || rest[1] != ' ') return false;
        // One name outside the list rejects the marker as a whole, so nothing is deleted on its
        // word.
        if (!removable(rest[0], rest.substr(2))) return false;
        // The last line for a name wins: "N ZUNTDATA" followed by "-N ZUNTDATA" leaves false, and
        // the file is not deleted.
        files[rest.substr(0, 1) + rest.substr(2)] = made;
    }
    return true;
}

}  // namespace

void run_marker_start(const std::string& dir) {
    std::string path = dir + kRunMarker;
    // Deny-all sharing makes this open fail while another run holds the marker; the create below
    // then fails as well.
    uint16_t fd = file_open(path, 0x12);  // read/write, deny all
    if (fd) {
        uint32_t size = file_size(fd);
        std::string text(size < kMaxMarker ? size : 0, '\0');
        std::string cwd;
        std::map<std::string, bool> files;
        // A file of 64 KB or more is refused before anything is read from it.
        bool ours = size < kMaxMarker && read_at(fd, 0, text.data(), text.size()) && parse(text, cwd, files);
        file_close(fd);
        if (!ours) fatal(1, "ERROR: " + path + " already exists.\n");
        con_print("Removing the unfinished post office of an earlier run.\n");
        std::string here = current_dir();
        for (auto it = files.rbegin(); it != files.rend(); ++it) {
            if (!it->second) continue;
            const std::string name = it->first.substr(1);
            // 'W' names carry no directory, so they are deleted only when this run stands in the
            // directory the marker recorded.
            if (it->first[0] == 'N') {
                file_delete(dir + name);
            } else if (!here.empty() && cwd == here) {
                file_delete(name);
            }
        }
        // The marker goes last: if the clean-up is cut short, the next run can repeat it.
        file_delete(path);
    }
    fd = file_create(path);
    if (!fd) {
        // A non-zero probe is taken to mean that the marker exists and another run holds it;
        // otherwise the directory cannot be written.
        if (podb::sys_file_size_probe(path.c_str()) != 0) fatal(1, "Another MBXPORT run is making the post office in " + dir + ".\n");
        fatal(5, "Post office cannot be accessed.\n");
    }
    // Set before the first append, which writes through g_marker. The signature must be the first
    // line, as parse expects.
    g_marker = {fd, 0, dir};
    append(kSignature);
    append("CWD " + current_dir());
}

// With the directory C:\PO\, the path C:\PO\ZUNTDATA is noted as "N ZUNTDATA" and a bare
// MBXPORT.EXP as "W MBXPORT.EXP". With made false the same line gets a '-' in front.
void run_marker_note(const std::string& path, bool made) {
    if (!g_marker.fd) return;
    std::string kind, name;
    const std::string& dir = g_marker.dir;
    if (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0) {
        kind = "N ";
        name = path.substr(dir.size());
    } else if (path.find_first_of("\\/:") == std::string::npos) {
        kind = "W ";
        name = path;
    } else {
        return;  // elsewhere: removed by this run when it fails, never by a later one
    }
    append((made ? "" : "-") + kind + name);
}

bool run_marker_holds(const std::string& path) {
    const std::string& dir = g_marker.dir;
    // The handle is tested because an empty directory would match any path; the size test demands
    // a name after the directory.
    return g_marker.fd && path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0;
}

void run_marker_end() {
    if (!g_marker.fd) return;
    file_close(g_marker.fd);
    file_delete(g_marker.dir + kRunMarker);
    // Clearing the handle makes a second call harmless and stops run_marker_holds from claiming
    // files.
    g_marker = {};
}

}  // namespace mbx

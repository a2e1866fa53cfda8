// The class registry: settings file, cache, and the walk over the entries.
#include "registry.h"

#include <cerrno>
#include <cstring>

#include "bytes/le.h"
#include "entries.h"
#include "library.h"
#include "stream.h"
#include "win/kernel.h"

namespace {

constexpr char kSettingsFileName[] = "qvfilter.ini";
// Passed as the default of a profile read, so that an absent key can be told from one with an
// empty value.
constexpr char kAbsentMarker[] = "@@XX Default String XX@@";
constexpr char kServers[] = "Servers";
constexpr char kGraphicFilters[] = "Graphic Filters";

void writeWord(AStream* s, WORD w) {
    BYTE b[2];
    le::put16(b, w);
    s->WriteBuffer(b, 2);
}

void writeLong(AStream* s, LONG v) {
    BYTE b[4];
    le::put32(b, static_cast<DWORD>(v));
    s->WriteBuffer(b, 4);
}

WORD readWord(AStream* s) {
    BYTE b[2] = {0, 0};
    ReadExactly(s, b, 2);
    return le::get16(b);
}

LONG readLong(AStream* s) {
    BYTE b[4] = {0, 0, 0, 0};
    ReadExactly(s, b, 4);
    return le::gets32(b);
}

// The list is a ring around the sentinel session->registry, so inserting before the sentinel puts
// the entry last and keeps the order of reading. A null entry is ignored.
void append(ASession* session, ARegistryEntry* entry) {
    if (entry) entry->InsertBefore(session->registry);
}

bool hasCache(LPCSTR cacheFile) { return cacheFile && *cacheFile; }

// A stream on the cache file, not yet open; no name fails as an unusable cache.
AFileStream* cacheStream(ASession* session, LPCSTR cacheFile) {
    if (!hasCache(cacheFile)) {
        Raise(session, VERR_FAILED);
        return nullptr;
    }
    return New<AFileStream>(session, cacheFile);
}

}  // namespace

// ---- Settings file --------------------------------------------------------------------------
std::string SettingsFilePath(ASession* session) {
    // The two parts are joined as they are, so FrameworkDirectory must answer a path that ends in
    // a separator.
    std::string beside = FrameworkDirectory() + kSettingsFileName;
    if (WinFileAccess(beside.c_str(), READ)) return beside;
    char dir[1024] = {0};
    UINT n = GetWindowsDirectory(dir, sizeof dir);
    // GetWindowsDirectory answers the size it needs when the buffer is too small, so a count of
    // sizeof dir or more is a failure just as 0 is.
    if (n == 0 || n >= sizeof dir) {
        Raise(session, VERR_FAILED);
        return {};
    }
    std::string path = dir;
    if (path.back() != '/' && path.back() != '\\') path += '/';
    return path + kSettingsFileName;
}

// The marker must fit into `buffer` whole to be recognised: it has 24 characters, so `size` must
// be at least 25. The smallest size passed by SettingsReader is kMenuTextSize, 64.
int AIniFile::ReadString(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, WORD size) {
    int n = GetPrivateProfileString(section, key, kAbsentMarker, buffer, size, path_.c_str());
    if (strcmp(buffer, kAbsentMarker) == 0) {
        lstrcpyn(buffer, defaultValue ? defaultValue : "", size);
        return -1;
    }
    return n;
}

LONG AIniFile::GetTimeStamp() {
    WinFileStatus st;
    if (!WinGetFileStatus(path_.c_str(), &st)) {
        Raise(session_, VERR_OPEN);
        return 0;
    }
    return static_cast<LONG>(st.mtime);
}

bool AIniFile::Present() {
    // Only ENOENT and ENOTDIR prove that the file is gone; another error, such as EACCES, counts
    // as present. errno is read straight after the failed call, before anything can overwrite it.
    return WinGetFileStatus(path_.c_str(), nullptr) || (errno != ENOENT && errno != ENOTDIR);
}

// ---- The registry list ----------------------------------------------------------------------
ARegistryEntry* NextEntry(ASession* session, ARegistryEntry* from) {
    // With no `from` the walk starts at the sentinel's successor. In an empty ring that is the
    // sentinel again, which gives NULL.
    AListItem* sentinel = session->registry;
    if (!sentinel) return nullptr;
    AListItem* next = from ? from->Next() : sentinel->Next();
    return next == sentinel ? nullptr : static_cast<ARegistryEntry*>(next);
}

// The loop relies on an entry unlinking itself when it is deleted, since that is what moves
// sentinel->Next() on. Pointers to entries held elsewhere are dangling afterwards.
void ClearRegistry(ASession* session) {
    if (AListItem* sentinel = session->registry)
        while (sentinel->Next() != sentinel) delete sentinel->Next();
    if (session->menuChoices) session->menuChoices->Assign("");
}

// ---- Cache ----------------------------------------------------------------------------------
void ReadRegistryCache(ASession* session, ASettingsSource* settings, LPCSTR cacheFile) {
    AFileStream* cache = cacheStream(session, cacheFile);
    if (!cache) return;
    AOwnerFrame cacheFrame(session, cache);
    cache->Open(VSM_READ);
    if (readWord(cache) != kCacheVersion) {
        Raise(session, VERR_FAILED);
        return;
    }
    LONG stamp = readLong(cache);
    // A settings file that is gone has no registry to cache; one whose status cannot be read
    // leaves the cache in force.
    if (!settings->Present()) {
        Raise(session, VERR_FAILED);
        return;
    }
    LONG now = 0;
    // The inner frame turns a raise from GetTimeStamp into known == false, which skips the
    // comparison below. Present has to be asked first, because the raise alone does not tell a
    // missing file from an unreadable one.
    bool known = InFrame<bool>(session, false, [&] {
        now = settings->GetTimeStamp();
        return true;
    });
    if (known && now != stamp) {
        Raise(session, VERR_FAILED);
        return;
    }
    // The fields must be read in exactly the order WriteRegistryCache writes them: version, stamp,
    // menu choices, records. A change to either function needs the same change in the other and a
    // new kCacheVersion.
    session->menuChoices->ReadCounted(cache);
    // Entries join the registry as they are read, so a fault midway leaves some behind. The inner
    // frame catches it so that they can be deleted before the failure is raised again. For
    // example, a class record followed by tag 7 gives false, and the class already appended is
    // removed.
    bool ok = InFrame<bool>(session, false, [&] {
        for (;;) {
            WORD tag = readWord(cache);
            if (tag == kCacheTagEnd) return true;
            if (tag == kCacheTagClass) append(session, New<ADllToolClass>(session, static_cast<AStream*>(cache)));
            else if (tag == kCacheTagFilter) append(session, New<ADllGraphicFilter>(session, static_cast<AStream*>(cache)));
            else return false;
        }
    });
    if (!ok) {
        ClearRegistry(session);
        Raise(session, VERR_FAILED);
    }
}

void WriteRegistryCache(ASession* session, ASettingsSource* settings, LPCSTR cacheFile) {
    AFileStream* cache = cacheStream(session, cacheFile);
    if (!cache) return;
    AOwnerFrame cacheFrame(session, cache);
    cache->Open(VSM_CREATE);
    writeWord(cache, kCacheVersion);
    // A raise here leaves a cache without records or end tag; LoadRegistry then removes the file.
    writeLong(cache, settings->GetTimeStamp());
    session->menuChoices->WriteCounted(cache);
    for (ARegistryEntry* e = NextEntry(session, nullptr); e; e = NextEntry(session, e)) {
        // Whatever is not a graphic filter is cast to ADllToolClass, so the registry must hold no
        // AOle1Class entries when the cache is written.
        if (e->Kind() == kKindGraphicFilter) {
            writeWord(cache, kCacheTagFilter);
            static_cast<ADllGraphicFilter*>(e)->WriteCache(cache);
        } else {
            writeWord(cache, kCacheTagClass);
            static_cast<ADllToolClass*>(e)->WriteCache(cache);
        }
    }
    // Written last, so a cache cut short lacks it and ReadRegistryCache cannot take it for
    // complete.
    writeWord(cache, kCacheTagEnd);
}

// ---- Settings -------------------------------------------------------------------------------
namespace {

// Splits "library,description,formats": empty fields keep their place, and everything after
// the second comma is the format list (itself comma-separated).
struct EntryValue {
    std::string library, description, formats;
};
// "a.dll,Text,txt,doc" gives library "a.dll", description "Text" and formats "txt,doc";
// "a.dll,,txt" keeps an empty description. Without a comma, `first` is npos and the whole value
// becomes the library.
EntryValue splitValue(const char* value) {
    EntryValue v;
    std::string s = value;
    size_t first = s.find(',');
    v.library = s.substr(0, first);
    if (first == std::string::npos) return v;
    size_t second = s.find(',', first + 1);
    v.description = s.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (second != std::string::npos) v.formats = s.substr(second + 1);
    return v;
}

// Turns the sections of the settings into registry entries, in reading order. `complete` starts
// true and is only ever cleared, so one class that fails its probe keeps the whole registry out of
// the cache.
struct SettingsReader {
    ASession* session;
    ASettingsSource* settings;
    bool complete = true;

    // `size` includes the terminating NUL and must fit a WORD. The second string is built from
    // c_str() to drop the unused zeros behind the text.
    std::string read(LPCSTR section, const std::string& key, int size) {
        std::string buffer(static_cast<size_t>(size), '\0');
        settings->ReadString(section, key.c_str(), "", buffer.data(), static_cast<WORD>(size));
        return std::string(buffer.c_str());
    }

    std::vector<std::string> keys(const std::string& section) {
        std::string buffer(kKeyListSize, '\0');
        // A null key asks for the names of all keys in the section, packed one after another, each
        // ended by a NUL, with an empty name at the end. The list is limited to kKeyListSize
        // characters; names beyond that are not seen.
        settings->ReadString(section.c_str(), nullptr, "", buffer.data(), kKeyListSize);
        std::vector<std::string> list;
        // "A", NUL, "BC", NUL, NUL is walked at offsets 0, 2 and 5, and the empty name at 5 ends
        // the loop.
        for (size_t at = 0; at < buffer.size() && buffer[at];) {
            std::string k(buffer.c_str() + at);
            at += k.size() + 1;
            list.push_back(k);
        }
        return list;
    }

    void add(bool servers, LPCSTR section, const std::string& key) {
        EntryValue v = splitValue(read(section, key, kEntryValueSize).c_str());
        ARegistryEntry* entry = nullptr;
        if (servers) {
            auto* c = New<ADllToolClass>(session, v.library.c_str());
            if (!c) return;
            // The frame owns the entry while the reads and the probe below may still raise. Disown
            // comes just before the entry passes to the registry, so it has one owner at a time.
            AOwnerFrame frame(session, c);
            c->name.Assign(key.c_str());
            c->description.Assign(v.description.c_str());
            c->formats.Assign(v.formats.c_str());
            // The further texts of a class are keys of the same section, named after it: class
            // "Draw" has "Draw\MenuText". This is why section() skips every key that contains a
            // backslash.
            c->menuText.Assign(read(section, key + "\\MenuText", kMenuTextSize).c_str());
            c->menuLongPrompt.Assign(read(section, key + "\\MenuLongPrompt", kLongPromptSize).c_str());
            c->clipboardFormats.Assign(read(section, key + "\\ClipboardReadFormats", kClipboardFormatsSize).c_str());
            // A library that cannot be probed leaves its class without capabilities, and the
            // registry out of the cache, so that the next session tries again.
            if (!c->ProbeCapabilities()) complete = false;
            frame.Disown();
            entry = c;
        } else {
            auto* f = New<ADllGraphicFilter>(session, v.library.c_str());
            if (!f) return;
            AOwnerFrame frame(session, f);
            f->name.Assign(key.c_str());
            f->description.Assign(v.description.c_str());
            f->formats.Assign(v.formats.c_str());
            frame.Disown();
            entry = f;
        }
        append(session, entry);
    }

    // For application "App" and name "Servers", this adds the keys of "Servers" that are not in
    // "App Unsupported Servers", then those of "App Additional Servers". Shared entries therefore
    // come before the application's own.
    void section(LPCSTR application, LPCSTR name, bool servers) {
        std::string unsupported = std::string(application) + " Unsupported " + name;
        std::string additional = std::string(application) + " Additional " + name;
        for (const std::string& key : keys(name)) {
            if (key.find('\\') != std::string::npos) continue;
            std::string scratch(kEntryValueSize, '\0');
            // Only the presence of the key counts: ReadString answers -1 just for an absent key,
            // so an entry with an empty value excludes the class too.
            if (settings->ReadString(unsupported.c_str(), key.c_str(), "", scratch.data(), kEntryValueSize) != -1)
                continue;
            add(servers, name, key);
        }
        // Additional keys are checked neither against the unsupported list nor against names
        // already added. A name found in both sections yields two entries, and a walk from the
        // front meets the shared one first.
        for (const std::string& key : keys(additional))
            if (key.find('\\') == std::string::npos) add(servers, additional.c_str(), key);
    }
};

}  // namespace

// Adds to whatever the registry already holds, so the caller clears it first. A null section reads
// as an empty application name.
bool ReadRegistrySettings(ASession* session, ASettingsSource* settings, LPCSTR section) {
    SettingsReader r{session, settings};
    LPCSTR application = section ? section : "";
    session->menuChoices->Assign(r.read(application, "MenuChoices", kMenuChoicesSize).c_str());
    r.section(application, kServers, true);
    r.section(application, kGraphicFilters, false);
    return r.complete;
}

void LoadRegistry(ASession* session, LPCSTR section, LPCSTR cacheFile) {
    std::string path = SettingsFilePath(session);
    auto* settings = New<AIniFile>(session, path);
    if (!settings) return;
    AOwnerFrame settingsFrame(session, settings);
    // A raise from the cache ends in this frame and yields false, so an unusable cache leads to
    // the settings file instead of failing the session.
    bool cached = InFrame<bool>(session, false, [&] {
        ReadRegistryCache(session, settings, cacheFile);
        return true;
    });
    if (cached) return;
    // A failed cache read may already have filled the menu choices, so both they and the list are
    // emptied before reading afresh.
    ClearRegistry(session);
    bool complete = ReadRegistrySettings(session, settings, section);
    // An incomplete registry skips the write altogether, which leaves `written` false and sends an
    // existing cache to the removal below.
    bool written = complete && InFrame<bool>(session, false, [&] {
        WriteRegistryCache(session, settings, cacheFile);
        return true;
    });
    // Without a cache name the write has failed as well, but there is no file to remove.
    if (!written && hasCache(cacheFile)) {
        // No partial or stale cache survives.
        auto* stale = New<AFileStream>(session, cacheFile);
        if (!stale) return;
        AOwnerFrame staleFrame(session, stale);
        stale->Remove();
    }
}

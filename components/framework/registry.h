// The class registry: the session's ordered list of component classes and graphic filters,
// filled at session creation from the settings file "qvfilter.ini" and a binary cache of it.
//
// The settings file lies beside the framework's module, else in the Windows directory; its
// name is matched in any letter case. The cache (little-endian) is used while its version is
// 512 and its time stamp equals the settings file's:
//   WORD 512, LONG time stamp, counted menu choices, records (WORD tag 1 class or 2 filter,
//   then the entry's fields, entries.h), WORD 3.
// Otherwise the settings file is read and the cache rewritten; a cache that cannot be
// written, or that would miss a class whose library could not be probed, is removed instead,
// so the next session reads the settings again. A settings file that is gone makes any
// cache invalid (its registry is empty).
//
// Order of reading is order of precedence: every search walks from the first entry.
#pragma once

#include <string>

#include "session.h"

class ARegistryEntry;

// Cache layout.
constexpr WORD kCacheVersion = 512;
constexpr WORD kCacheTagClass = 1;
constexpr WORD kCacheTagFilter = 2;
constexpr WORD kCacheTagEnd = 3;

// Buffer sizes of the settings reads.
constexpr int kMenuChoicesSize = 500;
constexpr int kKeyListSize = 1000;
constexpr int kEntryValueSize = 300;
constexpr int kMenuTextSize = 64;
constexpr int kLongPromptSize = 256;
constexpr int kClipboardFormatsSize = 256;

// A source of settings: the profile file.
class ASettingsSource : public ASessionObject {
public:
    using ASessionObject::ASessionObject;
    // -1 with the default copied when the key is absent, else the count of characters read.
    virtual int ReadString(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, WORD size) = 0;
    // The file's last-write time; raises VERR_OPEN when its status cannot be read.
    virtual LONG GetTimeStamp() = 0;
    // False only when the file is known to be gone.
    virtual bool Present() = 0;
};

class AIniFile : public ASettingsSource {
public:
    AIniFile(ASession* session, const std::string& path) : ASettingsSource(session), path_(path) {}
    int ReadString(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR buffer, WORD size) override;
    LONG GetTimeStamp() override;
    bool Present() override;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// The settings file's path: "qvfilter.ini" beside the module when it can be read there, else
// in the Windows directory (not tested).
std::string SettingsFilePath(ASession* session);

// Fills the session's registry and menu choices. Cache failures stay inside; failures to
// find or read the settings file and allocation failures are raised.
void LoadRegistry(ASession* session, LPCSTR section, LPCSTR cacheFile);

// Parts of LoadRegistry, for tests and the fuzz harness.
// Reads the cache into the session; raises on any fault (the registry is left empty then).
void ReadRegistryCache(ASession* session, ASettingsSource* settings, LPCSTR cacheFile);
void WriteRegistryCache(ASession* session, ASettingsSource* settings, LPCSTR cacheFile);
// Answers false when some class's library could not be probed.
bool ReadRegistrySettings(ASession* session, ASettingsSource* settings, LPCSTR section);
// Deletes every entry of the registry and empties the menu choices.
void ClearRegistry(ASession* session);

// Walks the registry: the entry after `from` (the first when NULL), NULL at the end.
ARegistryEntry* NextEntry(ASession* session, ARegistryEntry* from);

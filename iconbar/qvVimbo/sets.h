// Icon sets: named arrangements of icons kept in the files of the set directory.
//
// A set file ("IC2") holds an owner tag, a description of at most 15 characters and one
// record per slot: a user icon by bitmap file name (with a command and a description that
// the catalogue keeps), or a built-in icon by command id. The older "ICN" form is read and
// converted. The set list holds the sets of the directory that belong to its owner tag,
// sorted by description.
#pragma once

#include "bar.h"

namespace vimbo {

class SetList;

constexpr size_t kSetDescription = 16;
constexpr size_t kVmbHeader = 21;
constexpr size_t kIcnHeader = 9;
constexpr size_t kUserRecord = 82 + 82 + 121;

constexpr BYTE kSetValid = 0x1, kSetModified = 0x2, kSetOld = 0x4;

// Save results.
constexpr int kSaveDone = 0, kSaveWriteError = 1, kSaveDeclined = 2, kSaveNameInUse = 4;

struct IconSet : Object {
    IconSet() = default;
    // A set for the file (path lower-cased); its header is read when the file exists.
    static IconSet* Make(SetList* list, const char* path);

    char path[kPathField] = {};
    char description[kSetDescription] = {};
    WORD owner = 0;
    SetList* list = nullptr;
    IconSet* next = nullptr;
    BYTE flags = 0;
    // A converted old file, removed once its replacement is written.
    char oldPath[kPathField] = {};

    bool Valid() const { return flags & kSetValid; }
    bool Modified() const { return flags & kSetModified; }
    bool Old() const { return flags & kSetOld; }
    void MarkModified() { flags |= kSetModified; }
    void SetDescription(const char* text) { CopyField(description, sizeof description, text); }

    void ReadHeader();
    // The set's icons as the bar's slots; false on a file that cannot be read to its end
    // (the slots read so far stay).
    bool LoadInto(IconBar* bar);
    // The bar's slots written to the set file; one of the save results.
    int Save(IconBar* bar, bool ask);
};

// The bytes of a set file for the bar's slots.
std::vector<BYTE> SetFileBytes(WORD owner, const char* description, const IconBar& bar);
// Slots for the records of a set file body; false when it ends inside a record.
bool DecodeVmbRecords(IconBar& bar, const BYTE* p, size_t n);
bool DecodeIcnRecords(IconBar& bar, const BYTE* p, size_t n);

class SetList : public Object {
public:
    static SetList* Make(BarManager* manager, WORD owner);
    ~SetList();

    BarManager* manager = nullptr;
    BarManager* dialog = nullptr;  // an open configuration dialog's manager
    char directory[kPathField] = {};
    DirScan scan;
    char scanExt[4] = {};
    WORD owner = 0;
    IconSet* first = nullptr;
    IconSet* current = nullptr;

    // Stores the directory and scans it.
    void SetDirectory(const char* dir);
    void Scan(bool unchanged);
    // 1 added, 0 not (listed already, unreadable, another owner's).
    bool Add(const char* path);
    void Insert(IconSet* set);
    void Unlink(IconSet* set);
    bool Listed(const IconSet* set) const;
    // A name whose second character is not ':' is taken in the set directory.
    IconSet* FindPath(const char* name) const;
    IconSet* FindDescription(const char* text) const;
    // Another listed set (another path) with this description.
    IconSet* OtherWithDescription(const char* text, const IconSet* besides) const;
    // "default.vmb" beside the catalogue file; empty before the catalogue is known.
    std::string DefaultPath() const;
    IconSet* DefaultSet() const;
    // Unlinks and destroys; bars and the current set let go of it.
    void Destroy(IconSet* set);
    // Removes the set's file and the set; the bars showing it move on to the next set.
    void Delete(IconSet* set);
    void FullPath(char* out, size_t size, const char* name) const;

private:
    SetList() = default;
};

// ---- Bars and sets
// Saves the bar's set, or asks to save the bar's slots as a new set.
void SaveBeforeLeaving(IconBar* bar);
// The bar gets the set (null: no set, no slots); false when the set cannot be loaded.
bool GiveSet(IconBar* bar, IconSet* set);
// Saves or asks as the bar leaves its set, then destroys it.
void DestroyBar(IconBar* bar);

}  // namespace vimbo

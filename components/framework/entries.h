// Registry entries: the component classes and graphic filters a session knows.
//
// Every entry has a name, a description and a format list (comma-separated file formats
// such as ".bmp", compared without regard to case). A component library class adds its
// library name, menu text, long prompt, clipboard read formats and capability word; its
// library is loaded on the first entry point call and kept until the class is deleted. A
// graphic filter adds its library name and is loaded for one run only.
//
// Cache records (counted strings, then the capability WORD little-endian):
//   class:  name, library, description, formats, menu text, long prompt, clipboard formats,
//           capabilities
//   filter: name, library, description, formats
#pragma once

#include <string>
#include <vector>

#include "astring.h"
#include "library.h"
#include "session.h"
#include "velk/filter.h"

class AStream;
class AFileStream;
class AInstance;
class ATool;

constexpr WORD kKindToolClass = 0;
constexpr WORD kKindGraphicFilter = 1;

// Clipboard test modes.
constexpr WORD VCT_CLIPBOARD = 4;  // the data can be taken
constexpr WORD VCT_LINK = 5;       // a link can be made

class ARegistryEntry : public AKindItem {
public:
    explicit ARegistryEntry(ASession* session);
    virtual LPCSTR ClipboardReadFormats() const = 0;
    // `name` NULL: accepts when any of the entry's clipboard read formats is on the clipboard;
    // otherwise only that name, when the entry lists it. `second` is not used.
    virtual WORD ClipboardTest(LPCSTR name, LPCSTR second, WORD mode);

    LPCSTR Name() const { return Text(name); }
    LPCSTR Description() const { return Text(description); }
    LPCSTR Formats() const { return Text(formats); }
    bool HasFormat(LPCSTR format) const;
    // Appends the token unless the list holds it already (in any case).
    void AddFormat(LPCSTR format);

    AString name, description, formats;

protected:
    static LPCSTR Text(const AString& s) { return s.Text() ? s.Text() : ""; }
};

class AToolClass : public ARegistryEntry {
public:
    using ARegistryEntry::ARegistryEntry;
    WORD Kind() const override { return kKindToolClass; }
    // The class's tool object for the instance (not yet created: the caller calls Create).
    virtual ATool* CreateTool(AInstance* instance) = 0;
    virtual void PropertyGet(VelkProperty* properties) = 0;
    virtual void PropertySet(VelkProperty* properties) = 0;
    // op 0 gets the class's command table into the host's record, op 1 releases it.
    virtual void CommandTable(WORD op, VelkCommandTableRecord* record) = 0;
    virtual WORD IsOle1() const = 0;
    virtual WORD Capabilities() const = 0;
};

class ADllToolClass : public AToolClass {
public:
    ADllToolClass(ASession* session, LPCSTR libraryName);
    ADllToolClass(ASession* session, AStream* cache);  // a cache record after its tag
    ~ADllToolClass() override;

    LPCSTR ClipboardReadFormats() const override { return Text(clipboardFormats); }
    WORD ClipboardTest(LPCSTR name, LPCSTR second, WORD mode) override;
    ATool* CreateTool(AInstance* instance) override;
    void PropertyGet(VelkProperty* properties) override;
    void PropertySet(VelkProperty* properties) override;
    void CommandTable(WORD op, VelkCommandTableRecord* record) override;
    WORD IsOle1() const override { return 0; }
    WORD Capabilities() const override { return capabilities; }

    // Asks the library for properties 2-9 and keeps the capability word, then frees the
    // library again. A library that does not load or answer leaves the word 0 and answers
    // false.
    bool ProbeCapabilities();
    void WriteCache(AStream* cache) const;
    // The bound library, loaded now when it is not yet.
    AToolLibrary* Library();

    WORD capabilities = 0;
    AString libraryName, menuText, menuLongPrompt, clipboardFormats;

private:
    void DropLibrary();
    // Calls LibProperty or LibPropertySet with a NULL record; raises the mapped result.
    void CallProperty(int entry, VelkProperty* properties);
    AToolLibrary* library_ = nullptr;
};

class ADllGraphicFilter : public ARegistryEntry {
public:
    ADllGraphicFilter(ASession* session, LPCSTR libraryName);
    ADllGraphicFilter(ASession* session, AStream* cache);
    WORD Kind() const override { return kKindGraphicFilter; }
    LPCSTR ClipboardReadFormats() const override { return ""; }
    void WriteCache(AStream* cache) const;

    // Converts `input` into a new temporary file and answers its stream; `format` (80 bytes)
    // receives the format of the converted data. Raises on failure; nothing of the run is
    // left then.
    AFileStream* Run(LPCSTR input, HANDLE word0xF00C, HDC word0xF00A, const VelkFilterRecord* record,
                     LPSTR format);

    AString libraryName;
};

// ---- Format lists and clipboard names ------------------------------------------------------
// True when the comma-separated `list` holds `token` (case-insensitive).
bool ListHasToken(LPCSTR list, LPCSTR token);
// The same for a token as a caller's buffer shows it (cut after kVelkTextMax characters).
bool ListHasShownToken(LPCSTR list, LPCSTR shown);
// The non-empty tokens of a comma-separated list, in order.
std::vector<std::string> ListTokens(LPCSTR list);
// Token iterator over a comma-separated list. `buffer` (kVelkTextMax + 1 bytes) empty: the
// first token; otherwise the token after the first one equal to the buffer (exact compare).
// 0 and an empty buffer when there is none. A token met again later in the list is passed
// over, so a list that repeats a token still comes to its end.
WORD NextFormat(LPCSTR list, LPSTR buffer);
// The same, comparing without regard to case when `ignoreCase`.
WORD NextDistinctToken(LPCSTR list, LPSTR buffer, bool ignoreCase);
// Copies at most kVelkTextMax characters and the terminator.
void CopyVelkText(LPSTR buffer, LPCSTR text);
// Tests the clipboard for a format by name: the predefined "CF_..." names by number, others
// registered (0 raises VERR_NOMEMORY).
bool IsClipboardFormatAvailableByName(ASession* session, LPCSTR name);

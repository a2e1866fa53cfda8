// The updater: the folder scan and the application of records to the directory.
#pragma once

#include <string>

#include "bindings.h"
#include "parser.h"
#include "qvdirsyn/qvdirsyn.h"

// The session and whether the updater owns it (never here: the session is the client's).
struct DIRSYNENGINE {
    WORD ownsSession;
    DWORD session;
};

struct DIRSYNUPDATER;

namespace qvdirsyn {

// A cursor on the directory, closed when the object goes.
class DirectoryCursor {
public:
    explicit DirectoryCursor(const DIRSYNENGINE& engine);
    virtual ~DirectoryCursor();
    DirectoryCursor(const DirectoryCursor&) = delete;
    DirectoryCursor& operator=(const DirectoryCursor&) = delete;
    DWORD handle() const { return cursor_; }
    bool find(const char* name) const;

private:
    DWORD cursor_;
};

}  // namespace qvdirsyn

struct DIRSYNUPDATER : qvdirsyn::RecordSink {
    DIRSYNBLOCK block;
    DIRSYNUPDATER** self;  // a cell that points back at the updater
    DIRSYNENGINE* engine;
    std::string report;    // the lines of "Directory Update Errors"
    bool quit = false;     // the built-in pump met WM_QUIT

    void processFolder(WORD a, WORD b);
    // RecordSink
    bool GoOn() override;
    int Apply(const qvdirsyn::DIRSYNRECORD& record) override;
    void AbortNotice() override;

private:
    DWORD notify(WORD code);
    bool senderMayUpdate(DWORD folderCursor, char* sender);
    void dropAddressFile(DWORD entryId);
    DWORD currentId(DWORD cursor);
    int add(qvdirsyn::DirectoryCursor& cursor, const qvdirsyn::DIRSYNRECORD& r, char location);
    void change(qvdirsyn::DirectoryCursor& cursor, const qvdirsyn::DIRSYNRECORD& r, char location);
    void extendedAddressStep(DWORD cursor);
};

DIRSYNUPDATER* DIRINITQVDIRSYNE(const DIRSYNBLOCK* block);
WORD DIRPROCESSQVDIRSYNE(DIRSYNUPDATER* updater, WORD a, WORD b);
void DIRCLOSEQVDIRSYNE(DIRSYNUPDATER* updater);
LPCSTR DIRSYNHOSTGETREPORT(DIRSYNUPDATER* updater);

// QVENGINE bound by name over a post office written by the builder.
#pragma once

#include <gtest/gtest.h>

#include "postoffice.h"
#include "qvengine/qvengine.h"
#include "sandbox.h"
#include "tempdir.h"

// Looks up the mail engine's exports in QVENGINE.DLL by name and keeps them as typed pointers for
// the tests to call. The library member has to stay first: members are initialised in declaration
// order, and the pointers below are fetched through it. The two readers report on the entry or
// item where the cursor stands, so a find, first or next comes before them.
struct Engine {
    rulefix::Library lib{"QVENGINE.DLL"};
    template <typename F>
    F P(const char* name) const { return lib.Proc<F>(name); }
    MEOPENSESSIONPROC openSession = P<MEOPENSESSIONPROC>("MEOPENSESSION");
    MECLOSESESSIONPROC closeSession = P<MECLOSESESSIONPROC>("MECLOSESESSION");
    MEOPENLISTPROC openList = P<MEOPENLISTPROC>("MEOPENLIST");
    MEFIRSTITEMPROC first = P<MEFIRSTITEMPROC>("MEFIRSTITEM");
    MENEXTITEMPROC next = P<MENEXTITEMPROC>("MENEXTITEM");
    MECLOSEHANDLEPROC closeHandle = P<MECLOSEHANDLEPROC>("MECLOSEHANDLE");
    MEGETFIELDPROC getField = P<MEGETFIELDPROC>("MEGETFIELD");
    MESETFIELDPROC setField = P<MESETFIELDPROC>("MESETFIELD");
    MEFINDENTRYPROC find = P<MEFINDENTRYPROC>("MEFINDENTRY");
    MEADDENTRYPROC add = P<MEADDENTRYPROC>("MEADDENTRY");
    MEDELETEENTRYPROC del = P<MEDELETEENTRYPROC>("MEDELETEENTRY");
    MEGETPONAMEPROC poName = P<MEGETPONAMEPROC>("MEGETPONAME");
    MEGETPODIRECTORYPROC poDirectory = P<MEGETPODIRECTORYPROC>("MEGETPODIRECTORY");
    MEOPENTEXTPROC openText = P<MEOPENTEXTPROC>("MEOPENTEXT");
    MEREADTEXTPROC readText = P<MEREADTEXTPROC>("MEREADTEXT");
    MECLOSETEXTPROC closeText = P<MECLOSETEXTPROC>("MECLOSETEXT");
    MEOPENITEMPROC openItem = P<MEOPENITEMPROC>("MEOPENITEM");
    MEREADITEMPROC readItem = P<MEREADITEMPROC>("MEREADITEM");
    METELLITEMPROC tellItem = P<METELLITEMPROC>("METELLITEM");
    MESEEKITEMPROC seekItem = P<MESEEKITEMPROC>("MESEEKITEM");

    // The engine is not told the buffer's size, so size must cover the longest value the field can
    // return. "<failed>" keeps a refused read apart from an empty field.
    std::string text(DWORD cursor, WORD number, size_t size = 256) const {
        std::string b(size, '\0');
        if (getField(cursor, ME_CLASS_TEXT, number, b.data()) != ME_OK) return "<failed>";
        return b.c_str();
    }
    // The status is dropped. If the call stores nothing, 0xEEEE comes back and stands out in the
    // failed comparison.
    WORD word(DWORD cursor, WORD number) const {
        WORD w = 0xEEEE;
        getField(cursor, ME_CLASS_WORD, number, &w);
        return w;
    }
};

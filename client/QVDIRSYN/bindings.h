// QVENGINE and QVADDR, bound once by ordinal. Either may be missing: its routines are
// then null, and the processing does without (no engine: nothing to process).
#pragma once

#include "qvaddr/qvaddr.h"
#include "qvengine/qvengine.h"

namespace qvdirsyn {

struct EngineRoutines {
    MEOPENLISTPROC openList;
    MEFIRSTITEMPROC firstItem;
    MENEXTITEMPROC nextItem;
    MECLOSEHANDLEPROC closeHandle;
    MEGETFIELDPROC getField;
    MESETFIELDPROC setField;
    MEFINDENTRYPROC findEntry;
    MEADDENTRYPROC addEntry;
    MEDELETEENTRYPROC deleteEntry;
    MEGETPONAMEPROC getPoName;
    MEGETPODIRECTORYPROC getPoDirectory;
    MEOPENTEXTPROC openText;
    MEREADTEXTPROC readText;
    MECLOSETEXTPROC closeText;
    bool complete() const;
};

struct AddressRoutines {
    ADDRMEOPENADDRESSPROC open;
    ADDRMECLOSEADDRESSPROC close;
    ADDRMEADDADDRESSPROC add;
    ADDRMECHECKADDRESSTYPEPROC checkType;
    ADDRMEHASEXTENDEDADDRESSPROC hasExtended;
    ADDRMEMULTIPLEADDRESSSTRINGPROC multipleString;
    ADDRMEZAPALLPROC zapAll;
    bool complete() const;
};

const EngineRoutines& Engine();
const AddressRoutines& Addresses();

}  // namespace qvdirsyn

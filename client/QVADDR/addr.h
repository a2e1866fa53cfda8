// QVADDR's address object and routines (see include/qvaddr/qvaddr.h).
#pragma once

#include <string>

#include "qvaddr/qvaddr.h"

#define ADDR_STATE_VALID 16
// Counts characters without the terminating zero; a longer path makes opening fail.
#define ADDR_MAX_PATH 256

// One opened entry. Callers hold it as a plain pointer, whose validity rests on the live set in
// addr.cpp as well as on the fields here.
struct ADDRMEOBJECT {
    ADDRMEOBJECT(LPCSTR directory, DWORD entryId, ADDRPRIMARYPROC primary);
    virtual ~ADDRMEOBJECT();
    virtual WORD GetState() const { return state; }

    WORD state = ADDR_STATE_VALID;
    // Any other value makes the routines refuse the object.
    WORD mustBeZero = 0;
    std::string fileName;
    std::string path;  // empty: the object is not valid
    // Null after ADDRMEOPENADDRESS; counts then come from the file alone.
    ADDRPRIMARYPROC primary;
    DWORD entryId;
};

ADDRMEOBJECT* ADDRMEOPENADDRESS(LPCSTR directory, DWORD entryId);
// Null when the directory is null or empty, the path is too long or memory runs out.
ADDRMEOBJECT* ADDRMEOPENADDRESSEX(LPCSTR directory, DWORD entryId, ADDRPRIMARYPROC primary);
void ADDRMECLOSEADDRESS(ADDRMEOBJECT* object);
WORD ADDRMEADDADDRESS(ADDRMEOBJECT* object, WORD type, LPCSTR address, LPCSTR country);
WORD ADDRMENTHADDRESS(ADDRMEOBJECT* object, WORD type, WORD n, LPSTR address, LPSTR country);
WORD ADDRMEADDRESSDESC(WORD type, LPSTR out, WORD length);
WORD ADDRMEADDRESSCOUNT(ADDRMEOBJECT* object, WORD type);
WORD ADDRMEZAPADDRESS(ADDRMEOBJECT* object, WORD type);
WORD ADDRMECHECKADDRESSTYPE(LPCSTR text, LPCSTR* rest);
BOOL ADDRMEISPHONENUMBER(LPCSTR text);
WORD ADDRMEZAPALL(ADDRMEOBJECT* object);
WORD ADDRMECOUNTRYCODE(WORD id, LPSTR name, LPSTR code);
BOOL ADDRMEHASEXTENDEDADDRESS(ADDRMEOBJECT* object);
WORD ADDRMEGETPHONESEPARATOR(LPSTR out);
WORD ADDRMEMULTIPLEADDRESSSTRING(LPSTR out);

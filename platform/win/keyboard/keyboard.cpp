// OEM <-> ANSI conversion through the shared code-page tables.
#include <cstring>

#include "codepage/codepage.h"
#include "win/keyboard.h"

// Converts text between the OEM and ANSI code pages, either as zero-terminated strings or as
// buffers of a given length, leaving the byte work to the codepage functions.
BOOL OemToAnsi(LPCSTR oem, LPSTR ansi) {
    if (!oem || !ansi) return FALSE;
    // The extra 1 takes the terminator along with the text.
    codepage::oem_to_ansi_buff(oem, ansi, strlen(oem) + 1);
    return TRUE;
}

BOOL AnsiToOem(LPCSTR ansi, LPSTR oem) {
    if (!ansi || !oem) return FALSE;
    codepage::ansi_to_oem_buff(ansi, oem, strlen(ansi) + 1);
    return TRUE;
}

// The caller's length decides, so no terminator is looked for here.
void OemToAnsiBuff(LPCSTR oem, LPSTR ansi, UINT length) {
    if (oem && ansi) codepage::oem_to_ansi_buff(oem, ansi, length);
}

void AnsiToOemBuff(LPCSTR ansi, LPSTR oem, UINT length) {
    if (ansi && oem) codepage::ansi_to_oem_buff(ansi, oem, length);
}

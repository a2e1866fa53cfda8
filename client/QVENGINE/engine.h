// QVENGINE's routines (see include/qvengine/qvengine.h).
#pragma once

#include "qvengine/qvengine.h"

// Only postOffice is used; null, empty or unloadable gives 0.
DWORD MEOPENSESSION(LPCSTR postOffice, LPCSTR application, WORD reserved, DWORD number);
WORD MESESSIONCALL(DWORD session, WORD, WORD, WORD, WORD);
void MEENDSESSION(DWORD session);
void MECLOSESESSION(DWORD session);
void MEGETPONAME(DWORD session, LPSTR out, WORD size);
WORD MEGETPODIRECTORY(DWORD session, LPSTR out, WORD size);
DWORD MEOPENLIST(DWORD session, WORD a, WORD b, WORD flags);
DWORD MEFIRSTITEM(DWORD cursor);
DWORD MENEXTITEM(DWORD cursor);
void MECLOSEHANDLE(DWORD handle);
WORD MEGETFIELD(DWORD cursor, WORD cls, WORD number, void* out);
WORD MESETFIELD(DWORD cursor, WORD cls, WORD number, const void* value);
// exact has no effect: the whole name is compared, without regard to case.
DWORD MEFINDENTRY(DWORD cursor, WORD cls, WORD number, LPCSTR name, WORD exact);
WORD MEADDENTRY(DWORD cursor, LPCSTR name, WORD location, LPCSTR comments, LPCSTR address, WORD, WORD);
// Needs a successful MEFINDENTRY or MEADDENTRY on the same cursor first; walking the list does not
// select an entry for deletion.
WORD MEDELETEENTRY(DWORD cursor);
DWORD MEOPENTEXT(DWORD cursor, WORD, WORD, WORD);
WORD MEREADTEXT(DWORD text, LPSTR out, WORD size);
void MECLOSETEXT(DWORD text);
WORD MEWRITETEXT(DWORD text, WORD, LPCSTR data);
WORD MECOMMITTEXT(DWORD text);
DWORD MEOPENITEM(DWORD reference);
// 0 can mean failure or an empty row; MEREADITEM moves past an empty row, so comparing METELLITEM
// before and after tells them apart.
DWORD MEREADITEM(DWORD item, DWORD selector, DWORD count, void* out);
DWORD QVENGINEHOSTROWREADS();
DWORD METELLITEM(DWORD item);
void MESEEKITEM(DWORD item, DWORD position);

// ascii.flt: a text import filter over plain text files.
//
// It takes a file that passes the text test (nine in ten of its first 2048 bytes are tab,
// CR, LF or printable) and gives its text as text runs, tabs and line ends, filling the
// token buffer with up to 2048 bytes at a time. Options: "PARA" gives each line end as a
// paragraph token (numbered, so a blank line stays a blank line), otherwise as a line
// break; "ANSI" takes the text as ANSI, otherwise as OEM, converted to ANSI. A DOS end of
// file byte (0x1A) ends the text; other control bytes are left out.
#pragma once

#include "qvfilter/qvfilter.h"

WORD OpenImportFilter(LPCSTR source, HWND* owner, HGLOBAL tokens);
WORD GetFilterToken();
WORD CloseImportFilter();

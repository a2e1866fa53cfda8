// Shared inside QVUTIL: the settings file and host paths.
#pragma once

#include <string>

#include "qvutil/qvutil.h"

namespace qvutil {

// The settings file's path (QVUTILINI, else QVUTIL.INI in the Windows directory).
std::string ConfigFile();
// A value of the settings file, or `fallback`.
std::string ConfigString(LPCSTR section, LPCSTR key, LPCSTR fallback);
// The user directory from the settings file, without a trailing separator; empty when unset.
std::string UserDirectory();
// The host path of a Windows path (separators, drive letters), empty when it has none.
std::string HostPath(LPCSTR path);
// Writes `bytes` to a new file beside `hostPath` and renames it over `hostPath`.
bool ReplaceFile(const std::string& hostPath, const std::string& bytes);

}  // namespace qvutil


HGLOBAL UTILGLOBALREALLOC(HGLOBAL mem, DWORD size, WORD flags);
WORD UTILWRITESETTING(WORD cls, WORD index, const void* data, WORD size);
WORD UTILREADSETTING(WORD cls, WORD index, HGLOBAL* handleOut, WORD* sizeOut);
void UTILDELETESETTING(WORD cls, WORD index);
WORD UTILGETOPTION(WORD group, WORD id, WORD* out);
void UTILREPORTERROR(LPCSTR module, WORD line, WORD code);
WORD UTILFILEEXISTS(LPCSTR path);
void UTILMAKETEMPNAME(LPSTR out, LPCSTR prefix, LPCSTR extension);
void UTILDELETEFILE(LPCSTR path);
WORD UTILISTEMPFILE(LPCSTR path);
WORD UTILCOPYFILE(LPCSTR destination, LPCSTR source, WORD flags, WORD reserved);
void UTILBEGINBUSY();
void UTILENDBUSY();
void UTILPLACEDIALOG(HWND dialog, HWND owner);
LPCSTR UTILGETSTRING(WORD id);
int UTILMESSAGEBOX(HWND owner, WORD base, WORD id, WORD a, WORD kind, WORD b, WORD c, WORD d, WORD e);
LPCSTR UTILGETPROGRAMDIR();
LPCSTR UTILGETVIEWERDIR();
WORD UTILGETUSERPATH(WORD type, LPSTR out, LPCSTR fileName);
QVCLIENTCONTEXT* UTILGETCLIENTCONTEXT();
WORD UTILUSEWHITEBACKGROUND();
DWORD UTILGETDIALOGTIMEOUT();
WORD UTILGETFREERESOURCES(WORD* user, WORD* gdi);
void UTILMOVEMEMORY(void* destination, const void* source, WORD count);
QVDATE UTILGETDATE();

BOOL QVUTILHOSTGETREPORT(WORD n, QVUTILREPORT* out);
WORD QVUTILHOSTCOUNTREPORTS();
void QVUTILHOSTCLEARREPORTS();
void QVUTILHOSTSETMAINWINDOW(HWND main);
int QVUTILHOSTBUSYDEPTH();

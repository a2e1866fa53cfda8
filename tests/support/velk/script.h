// Shared by the test component library and the test graphic filter: a script of answers
// and a call log, both plain text files named by the environment, so that they survive the
// framework loading and freeing the library.
//
//   VELKTEST_SCRIPT  lines "MODULE command args...": MODULE is a library's file name in upper
//                    case ("TESTCOMP.DLL") or "*" for every library; later lines win.
//   VELKTEST_LOG     every call appends "MODULE call args..." as one line.
//
// A library copied under another name is another module with its own lines.
#pragma once

#include <string>
#include <vector>

#include "win/windows.h"

namespace velktest {

// The plug-ins' LibMain keeps the module's file name and logs "load"; their WEP logs "unload".
int LibMain(HINSTANCE instance, WORD, WORD, LPSTR);
int Wep(int);
const std::string& ModuleName();
void Log(const std::string& line);
// The arguments of the last script line for this module with this command; empty when none.
std::vector<std::string> Lookup(const std::string& command);
// Every script line for this module with this command, in order.
std::vector<std::vector<std::string>> LookupAll(const std::string& command);
long Number(const std::string& text);  // decimal or 0x hex

}  // namespace velktest

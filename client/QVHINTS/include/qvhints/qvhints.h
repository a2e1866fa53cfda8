// QVHINTS.DLL: the one-line help of the client's menus, as a string table. The string id is
// the menu command's id (each menu group's first id is the menu itself) or the system
// command's value; a command without a string has no text. Nothing is exported but WEP.
#pragma once

#include "win/windows.h"

enum : WORD {
    QVHINTS_WEP = 1,
};

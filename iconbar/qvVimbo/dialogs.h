// The configuration dialogs of the icon bar, on the private dialog class "qvIconsDialog".
#pragma once

#include "manager.h"

namespace vimbo {

// Registers "qvIconsDialog"; false when it fails.
bool RegisterDialogClass(HINSTANCE instance);
// DLG_SAVESET for the bar, owned by `owner`; 1 when it ended with OK.
int RunSaveSet(IconBar* bar, HWND owner);
// DLG_VIMBO on the manager's current bar; -1 when it cannot be started, else its result.
int RunConfigure(BarManager* manager);

}  // namespace vimbo

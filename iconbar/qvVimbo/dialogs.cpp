#include "dialogs.h"

namespace vimbo {

bool RegisterDialogClass(HINSTANCE) { return true; }
int RunSaveSet(IconBar*, HWND) { return 0; }
int RunConfigure(BarManager*) { return -1; }

}  // namespace vimbo

// The configuration dialogs of the icon bar, on the private dialog class "qvIconsDialog".
//
// DLG_VIMBO configures a bar with a dialog manager of its own: a palette of the catalogue's
// icons and a preview of the bar's set, between which icons are dragged; nothing reaches
// the bar before OK. DLG_SAVESET, DLG_DELETESET and DLG_ICONSIZE open from it (Save Set
// also from the save question of a bar without set).
#pragma once

#include "manager.h"

namespace vimbo {

// Registers "qvIconsDialog"; false when it fails.
bool RegisterDialogClass(HINSTANCE instance);
// DLG_SAVESET for the bar, owned by `owner`; 1 when it ended with OK.
int RunSaveSet(IconBar* bar, HWND owner);
// DLG_VIMBO on the manager's current bar; -1 when it cannot be started, else its result.
int RunConfigure(BarManager* manager);

// Dialog flags.
constexpr BYTE kDlgChanged = 0x1, kDlgSetLoaded = 0x2, kDlgSizeChanged = 0x4;

class DialogBarManager : public BarManager {
public:
    static DialogBarManager* Make(HWND dialog, BarManager* main);
    // Its two bars go with it, unsaved; the catalogue and the set list stay the main one's.
    ~DialogBarManager() override;
    LRESULT Notify(IconBar* bar, WORD code, LPARAM param1, LPARAM param2) override;
    BYTE PressPolicy(BYTE flags, BarSlot* slot, IconBar* bar, int x, int y) override;
    void ReleasePolicy(BarSlot* slot, IconBar* bar, int x, int y, BYTE flags) override;

    BarManager* main = nullptr;
    IconBar* palette = nullptr;
    IconBar* preview = nullptr;
    BarSlot* selectedSlot = nullptr;
    BYTE position = 0;
    IconBar* target = nullptr;
    BYTE flags = 0;
    BYTE previewCode = 0;

    void SelectSlot(BarSlot* slot);
    // The preview shows the set (or none): slots as list rows, scrolled to the top.
    void LoadPreview(IconSet* set);
    // A dialog bar moved onto its place, its slots list rows, scrolled to the top.
    void PlaceListBar(IconBar* bar, int placeId);

private:
    using BarManager::BarManager;
};

// The dialog procedures.
BOOL ConfigureProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL SaveSetProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL DeleteSetProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL IconSizeProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT IconsDialogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// The file name the Save Set dialog makes of its two edits (empty: refused).
std::string SaveSetFileName(const char* setName, const char* fileName);
// The preview code of a radio button of the Icon Size dialog.
BYTE IconSizeCode(UINT button);
// Open icon dialogs.
int OpenIconDialogs();

}  // namespace vimbo

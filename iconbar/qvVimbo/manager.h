// Bar managers: what a bar reports to and asks of its owner.
//
// A manager owns its bars (in creation order), its catalogue and a copy of the host
// record. Notify is how every notification leaves the library; the press and release
// policies decide what a press on one of its bars means.
#pragma once

#include "bar.h"
#include "qvvimbo/qvvimbo.h"

namespace vimbo {

class SetList;

class BarManager : public Object {
public:
    virtual ~BarManager();
    virtual LRESULT Notify(IconBar* bar, WORD code, LPARAM param1, LPARAM param2) = 0;
    // The flags to track with (0: nothing to track).
    virtual BYTE PressPolicy(BYTE flags, BarSlot* slot, IconBar* bar, int x, int y) = 0;
    virtual void ReleasePolicy(BarSlot* slot, IconBar* bar, int x, int y, BYTE flags) = 0;

    char* cataloguePath = nullptr;
    IconBar* firstBar = nullptr;
    HWND hostWindow = nullptr;
    IconCatalogue* catalogue = nullptr;
    SetList* setList = nullptr;
    IconBar* currentBar = nullptr;
    LONG hostBlockSize = 0;
    ICONBAR_HOST host{};
    bool catalogueClean = true;

    // A bar made as the host asks (position, stored rectangle), with the smallest free id,
    // appended to the bar list; null when it cannot be made.
    IconBar* CreateBar(HWND owner);
    IconBar* FindBar(WORD id) const;
    void UnlinkBar(IconBar* bar);
    // The default icon size code of this screen.
    static WORD DefaultSizeCode();

protected:
    explicit BarManager(HWND host);
};

class WindowBarManager : public BarManager {
public:
    static WindowBarManager* Make(HWND managerWindow, HWND hostWindow);
    // The set list goes with the manager that made it.
    ~WindowBarManager() override;
    LRESULT Notify(IconBar* bar, WORD code, LPARAM param1, LPARAM param2) override;
    BYTE PressPolicy(BYTE flags, BarSlot* slot, IconBar* bar, int x, int y) override;
    void ReleasePolicy(BarSlot* slot, IconBar* bar, int x, int y, BYTE flags) override;

    HWND managerWindow = nullptr;

private:
    using BarManager::BarManager;
};

}  // namespace vimbo

// The dialog manager's costs: making and destroying a dialog of 40 controls of every kind,
// and painting it whole.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "win/windows.h"

namespace {

// Ten rows of four controls: label, edit, check box, list or combo box.
std::vector<WinDialogItem> fortyControls() {
    std::vector<WinDialogItem> items;
    // The items keep only the c_str() pointers, so the strings must outlive this function. A later
    // call clears and refills them, which ends the use of the items returned before.
    static std::vector<std::string> texts;
    texts.clear();
    // All labels are made before the first pointer is taken. Growing the vector in the loop below
    // would move the strings, and short ones carry their characters with them.
    for (int row = 0; row < 10; ++row) texts.push_back("&Label " + std::to_string(row));
    for (int row = 0; row < 10; ++row) {
        int y = 6 + row * 16;
        // Four numbers per row keep the ids distinct: row 0 has 100 to 103, row 9 has 136 to 139.
        UINT id = 100 + row * 4;
        items.push_back({"STATIC", texts[row].c_str(), id, SS_LEFT | WS_VISIBLE, 6, y + 2, 40, 8});
        items.push_back({"EDIT", "some text", id + 1, WS_BORDER | WS_TABSTOP | WS_VISIBLE, 50, y, 60, 12});
        items.push_back({"BUTTON", "&Check", id + 2, BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, 116, y, 50, 12});
        if (row % 2)
            items.push_back({"LISTBOX", "", id + 3, LBS_STANDARD | WS_VISIBLE, 172, y, 60, 14});
        else
            items.push_back({"COMBOBOX", "", id + 3, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_VISIBLE, 172, y, 60, 60});
    }
    items.push_back({"BUTTON", "OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 240, 6, 44, 14});
    return items;
}

// TRUE for WM_INITDIALOG lets the dialog manager set the initial focus; FALSE for the rest leaves
// them to its default handling.
BOOL CALLBACK Proc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

struct Fixture {
    std::vector<WinDialogItem> items = fortyControls();
    WinDialogTemplate t{WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT, 10, 10, 290, 170, nullptr, nullptr,
                        "Forty Controls", 8, "MS Sans Serif", nullptr, 0};
    Fixture() {
        items.pop_back();  // exactly forty
        // Taken after the vector has its final size. The template points into this object's own
        // vector, so a copied Fixture would still refer to the original's items.
        t.items = items.data();
        t.itemCount = items.size();
    }
};

void BM_CreateDestroyDialog40(benchmark::State& st) {
    Fixture f;
    for (auto _ : st) {
        HWND dlg = CreateDialogIndirect(GetModuleHandle(nullptr), &f.t, nullptr, Proc);
        benchmark::DoNotOptimize(dlg);
        DestroyWindow(dlg);
    }
}
BENCHMARK(BM_CreateDestroyDialog40)->Unit(benchmark::kMillisecond);

void BM_PaintDialog40(benchmark::State& st) {
    Fixture f;
    HWND dlg = CreateDialogIndirect(GetModuleHandle(nullptr), &f.t, nullptr, Proc);
    ShowWindow(dlg, SW_SHOWNA);
    // The first paint is done here, so the loop measures repaints of a dialog that is already
    // visible.
    UpdateWindow(dlg);
    std::vector<HWND> all{dlg};
    // Collects the dialog's direct children, since each window is invalidated by its own handle in
    // the loop.
    for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) all.push_back(c);
    for (auto _ : st) {
        // TRUE asks for the background to be erased as well, so its cost is part of each repaint.
        for (HWND h : all) InvalidateRect(h, nullptr, TRUE);
        UpdateWindow(dlg);
    }
    DestroyWindow(dlg);
}
BENCHMARK(BM_PaintDialog40)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();

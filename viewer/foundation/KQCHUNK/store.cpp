/*
 * Keeps the bytes of the store in one memory window and, once a position falls outside it, in a
 * temporary file. seek() and the transfers stay in the window while they can; otherwise
 * moveWindow() writes the window out and loads the part that holds the new position. If no window
 * can be allocated, every transfer goes straight to the file. create() has to succeed first, and
 * each transfer belongs after a seek, because read() and write() leave current_ where it was.
 */
#include "store.h"

#include <cstring>

#include "win/windows.h"

namespace kqchunk {

bool Store::create() {
    windowHandle_ = GlobalAlloc(GHND, kWindow);
    if (windowHandle_) {
        window_ = static_cast<BYTE*>(GlobalLock(windowHandle_));
        return true;
    }
    IOTEMPSPEC spec{};
    std::memcpy(spec.prefix, name_, 4);
    return IOCREATE(&spill_, IOTYPE_TEMPFILE, &spec, IOF_READ | IOF_WRITE | IOF_DELETEONCLOSE) == 0;
}

void Store::destroy() {
    if (spill_) spill_->Close(spill_);
    spill_ = nullptr;
    if (windowHandle_) {
        GlobalUnlock(windowHandle_);
        GlobalFree(windowHandle_);
    }
    windowHandle_ = nullptr;
    window_ = nullptr;
}

bool Store::fileAt(DWORD position) { return spill_->Seek(spill_, 0, static_cast<LONG>(position)) == 0; }

bool Store::moveWindow(DWORD position, bool forWriting) {
    if (!spill_) {
        IOTEMPSPEC spec{};
        std::memcpy(spec.prefix, name_, 4);
        if (IOCREATE(&spill_, IOTYPE_TEMPFILE, &spec, IOF_READ | IOF_WRITE | IOF_DELETEONCLOSE) != 0) {
            spill_ = nullptr;
            return false;
        }
    }
    DWORD done = 0;
    // The whole window is written, with the zeros beyond end_, so the file can be longer than the
    // store.
    if (!fileAt(windowStart_) || spill_->Write(spill_, window_, kWindow, &done) != 0 || done != kWindow) return false;
    if (position >= end_) {
        end_ = position;
        windowStart_ = position;
        current_ = position;
        std::memset(window_, 0, kWindow);
        return true;
    }
    DWORD start = position;
    // A read near the end slides the window back to keep it full: with end_ 20000 and position
    // 19000 it starts at 11808.
    if (!forWriting && end_ - position < kWindow) start = end_ < kWindow ? position : end_ - kWindow;
    DWORD want = end_ - start < kWindow ? end_ - start : kWindow;
    std::memset(window_, 0, kWindow);
    if (!fileAt(start) || spill_->Read(spill_, window_, want, &done) != 0 || done != want) return false;
    windowStart_ = start;
    current_ = position;
    return true;
}

bool Store::seek(DWORD position, bool forWriting) {
    if (!window_) {
        if (!fileAt(position)) return false;
        current_ = position;
        return true;
    }
    if (position >= windowStart_ && position - windowStart_ < kWindow) {
        current_ = position;
        return true;
    }
    return moveWindow(position, forWriting);
}

bool Store::write(const void* bytes, DWORD count) {
    if (count > kWindow) return false;
    if (!window_) {
        DWORD done = 0;
        if (spill_->Write(spill_, static_cast<const BYTE*>(bytes), count, &done) != 0 || done != count) return false;
        if (current_ + count > end_) end_ = current_ + count;
        return true;
    }
    // A record that would run over the window's end makes the window start at current_, so up to
    // kWindow bytes then fit.
    if (current_ + count > windowStart_ + kWindow && !moveWindow(current_, true)) return false;
    std::memcpy(window_ + (current_ - windowStart_), bytes, count);
    if (current_ + count > end_) end_ = current_ + count;
    return true;
}

bool Store::read(void* buffer, DWORD count) {
    if (count > kWindow) return false;
    if (!window_) {
        DWORD done = 0;
        return spill_->Read(spill_, static_cast<BYTE*>(buffer), count, &done) == 0 && done == count;
    }
    if (current_ + count > windowStart_ + kWindow && !moveWindow(current_, false)) return false;
    std::memcpy(buffer, window_ + (current_ - windowStart_), count);
    return true;
}

}  // namespace kqchunk

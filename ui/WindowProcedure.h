// One window procedure for every window that belongs to an object of ours, in
// the manner of the classic BaseWindow: CreateWindowEx gets the object as its
// creation parameter; at WM_NCCREATE the object learns its window (T::window_)
// and the window keeps the object (GWLP_USERDATA, pointer-sized on both kinds
// of Windows); every later message goes to T::HandleMessage. Messages before
// WM_NCCREATE, or after the object has let go of the window, get the default
// handling. T grants access with `friend class WindowProcedure<T>`.
#pragma once

#include <windows.h>

namespace ui {

template <class T>
class WindowProcedure {
  public:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        T* object = nullptr;
        if (message == WM_NCCREATE) {
            object = static_cast<T*>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
            if (object != nullptr) {
                object->window_ = window;
                SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(object));
            }
        } else {
            object = reinterpret_cast<T*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        }
        if (object == nullptr || object->window_ != window)
            return DefWindowProcW(window, message, wParam, lParam);
        if (message == WM_NCDESTROY) {
            // The last message: the object no longer names a window that is gone.
            SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            object->window_ = nullptr;
            return DefWindowProcW(window, message, wParam, lParam);
        }
        return object->HandleMessage(message, wParam, lParam);
    }
};

}  // namespace ui

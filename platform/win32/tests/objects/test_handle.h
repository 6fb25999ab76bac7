// A handle closed at the end of its scope, for the object tests.
#pragma once

#include "windows.h"

struct Handle {
    HANDLE h = nullptr;
    Handle(HANDLE value = nullptr) : h(value) {}
    ~Handle()
    {
        if (h)
            CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    operator HANDLE() const { return h; }
};

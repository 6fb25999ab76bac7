// Base of every COM object of a module: counts the module's live objects, which decides
// (with the server lock count) whether the module may be unloaded.
#pragma once

#include <windows.h>

class CKzBaseObject
{
public:
    // The name and the flag are accepted and ignored; the name is not stored.
    CKzBaseObject(const WCHAR* objectName, bool flag);
    ~CKzBaseObject();

    CKzBaseObject(const CKzBaseObject&) = delete;
    CKzBaseObject& operator=(const CKzBaseObject&) = delete;

private:
    // Set to 0 at construction and never read.
    [[maybe_unused]] DWORD m_dwReserved;
};

static_assert(sizeof(CKzBaseObject) == 4);

// The number of objects of this module that exist now (every CKzBaseObject, class
// factories included).
LONG KzGetLiveObjectCount();

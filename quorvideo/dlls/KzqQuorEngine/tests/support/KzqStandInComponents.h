// Engines on the reserved profile need the components that every profile requires; until
// the real components exist, the stand-in component module serves them. These helpers put
// that module, with the hardware information module, in the registry a process uses.
#pragma once

#include <string>

#include <windows.h>

// Registers the stand-in components and the hardware information in the registry file;
// the first failing registration's result.
HRESULT KzqRegisterStandInComponents(const std::string& registryPath);

// While it lives, the process uses a copy of the registry it used before (in a test, the
// build's test registry or the test's private one) with the stand-ins registered in the
// copy; the process's previous registry comes back at its end and the copy is removed.
// The calling thread enters the multithreaded apartment for that time (unless it already
// is in an apartment), as a client creating an engine does. Throws std::runtime_error
// when the copy cannot be made.
class CKzqStandInRegistry
{
public:
    CKzqStandInRegistry();
    ~CKzqStandInRegistry();
    CKzqStandInRegistry(const CKzqStandInRegistry&) = delete;
    CKzqStandInRegistry& operator=(const CKzqStandInRegistry&) = delete;

    const std::string& Path() const { return m_path; }

private:
    std::string m_folder;
    std::string m_path;
    std::string m_previous;
    bool m_bHadPrevious;
    bool m_bLeaveApartment;
};

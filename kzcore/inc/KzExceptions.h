// The library's exception tree. Inside the common library failures travel as these
// exceptions; COM methods catch them (by reference, the specific class or
// CKzBaseException) and return result codes, as a rule KZ_E_FAIL.
//
// Every message reads: class, "::", method, " -> ", what happened.
#pragma once

#include <string>

class CKzBaseException
{
public:
    explicit CKzBaseException(const std::string& message) : m_strMessage(message) {}
    CKzBaseException(const CKzBaseException&) = default;
    virtual ~CKzBaseException() = default;

    // The whole message text.
    const std::string& GetText() const { return m_strMessage; }

private:
    std::string m_strMessage;
};

// Declares an exception class of the tree: same constructor, nothing added.
#define KZ_DECLARE_EXCEPTION(name, base)                                                                               \
    class name : public base                                                                                           \
    {                                                                                                                  \
    public:                                                                                                            \
        explicit name(const std::string& message) : base(message) {}                                                   \
    }

KZ_DECLARE_EXCEPTION(CKzSmartPointerException, CKzBaseException);
KZ_DECLARE_EXCEPTION(CKzAutoLockException, CKzBaseException);
KZ_DECLARE_EXCEPTION(CKzCriticalSectionException, CKzBaseException);
KZ_DECLARE_EXCEPTION(CKzHandleSyncObjectException, CKzBaseException);
KZ_DECLARE_EXCEPTION(CKzMutexException, CKzHandleSyncObjectException);
KZ_DECLARE_EXCEPTION(CKzSemaphoreException, CKzHandleSyncObjectException);
KZ_DECLARE_EXCEPTION(CKzEventException, CKzHandleSyncObjectException);
KZ_DECLARE_EXCEPTION(CKzThreadException, CKzHandleSyncObjectException);
KZ_DECLARE_EXCEPTION(CKzCOMThreadException, CKzThreadException);
KZ_DECLARE_EXCEPTION(CKzSharedMemoryException, CKzBaseException);

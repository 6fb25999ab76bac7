// The data of one settings change notification: where the change was written.
#pragma once

#include <KzSubjectContext.h>
#include <windows.h>

class CSmContext : public CKzSubjectContext
{
public:
    // 1 when the change was written in this process, 0 when it came from another one.
    explicit CSmContext(BYTE local) : m_bLocal(local) {}
    ~CSmContext() override;

    BYTE GetLocal() const { return m_bLocal; }

private:
    BYTE m_bLocal;
};

// Surface memory on the board (location 5): its buffer is on-board memory that the
// memory-manager driver allocates, lays out and clears.
#pragma once

#include "contents/KzqSurfaceMemory.h"

class CKzqIOSurfaceMemory : public CKzqSurfaceMemory
{
public:
    // Takes the description, holds the driver manager and, unless noAllocation, allocates
    // the on-board buffer. A failure is left in *result.
    CKzqIOSurfaceMemory(const SKzqSurfaceMemoryContext& context, const SKzCreateSurfaceDescription& description,
                        ULONG explicitSize, bool noAllocation, HRESULT* result);

    // Besides the host groups: the board's compressed formats change among themselves.
    HRESULT SetSurfaceFormat(ULONG surfaceFormat) override;
    HRESULT SetPolarity(ULONG polarity) override;
    HRESULT SetTransportStreamBufferSize(ULONG bytes) override;
    HRESULT Redescribe(const SKzCreateSurfaceDescription* description) override;
    // Asks the clear device (driver index 7) to fill the buffer.
    HRESULT Clear(ULONG value, double level, ULONG flags) override;
    HRESULT GetTransferMethod(IKzSurface* source, ULONG* transferMethod) override;
    // Not supported: on-board pixels are not mapped into the process.
    HRESULT GetBufferInfo(ULONG fieldSelection, ULONG plane, SKzSurfaceBufferInfo* info) override;
    HRESULT ReleaseBufferInfo(ULONG fieldSelection, ULONG plane) override;

private:
    TKzSmartPtr<IKzqKernelDriverManager> m_oDriverManager;
};

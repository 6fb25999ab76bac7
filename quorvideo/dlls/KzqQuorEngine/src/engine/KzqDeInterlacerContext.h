// The de-interlacer context that the engine hands to its clients: a block of 128 KiB of
// on-board memory reserved through the memory-manager driver while the context lives. The
// engine's copy engines read the block's location through the context's private face.
#pragma once

#include <IKzqDeInterlacerContext.h>
#include <IKzqKernelDriverManager.h>
#include <KzSmartPtr.h>
#include <KzUnknown.h>

// The record sent to the memory manager: its size, the byte count and the location the
// driver writes back.
struct SKzqDeInterlacerMemory
{
    ULONG ulSize;  // 12
    ULONG ulByteCount;
    ULONG ulLocation;
};
static_assert(sizeof(SKzqDeInterlacerMemory) == 12);

constexpr ULONG KZQ_DEINTERLACER_MEMORY_BYTES = 0x20000;

class CKzqDeInterlacerContext : public IKzqDeInterlacerContextPrivate, public CKzLightUnknown
{
public:
    // Reserves the block through the driver manager; *result is the reservation's answer:
    // KZ_E_INVALID_PARAMETER without a driver manager, KZ_E_OUT_OF_MEMORY when the board
    // has no memory left, KZ_E_NOT_SUPPORTED when it has no such memory, the driver
    // manager's answer otherwise. A context that failed holds nothing.
    CKzqDeInterlacerContext(IKzqKernelDriverManager* driverManager, HRESULT* result);
    CKzqDeInterlacerContext(const CKzqDeInterlacerContext&) = delete;
    CKzqDeInterlacerContext& operator=(const CKzqDeInterlacerContext&) = delete;

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // KZ_E_OUT_OF_MEMORY when the context holds no block.
    STDMETHODIMP GetLocation(ULONG* location) override;

private:
    // Gives the block back when the context holds one.
    ~CKzqDeInterlacerContext() override;

    TKzSmartPtr<IKzqKernelDriverManager> m_pDriverManager;
    SKzqDeInterlacerMemory m_sMemory;
    bool m_bActive;
};

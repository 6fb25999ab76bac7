// The buffers that hold the pixels of the engine's surface memories: host memory that the
// engine allocates (CKzqHostSurfaceMemoryBuffer), on-board memory that the memory-manager
// driver allocates (CKzqIOSurfaceMemoryBuffer) and a caller's own memory
// (CKzqUserSurfaceMemoryBuffer). Clients reach a buffer by asking a surface for
// IKzSurfaceMemoryBuffer; alias surfaces share their reference's buffer.
#pragma once

#include <IKzSurface.h>
#include <IKzqKernelDriverManager.h>
#include <KzSmartPtr.h>
#include <KzSync.h>
#include <KzUnknown.h>

// What the three buffers share: the info record, the state and the lock of the holders of
// the pixels.
class CKzqSurfaceMemoryBufferBase : public CKzLightUnknown, public IKzSurfaceMemoryBuffer
{
public:
    KZ_DECLARE_IUNKNOWN

    // Does nothing in the engine's buffers.
    STDMETHODIMP NotifyContentChanged() override;
    STDMETHODIMP LockBuffer() override;
    STDMETHODIMP UnlockBuffer() override;
    // The info; the field selection and plane are not used by the engine's buffers.
    STDMETHODIMP GetBufferInfo(ULONG fieldSelection, ULONG plane, SKzSurfaceBufferInfo* info) override;
    STDMETHODIMP ReleaseBufferInfo(ULONG fieldSelection, ULONG plane) override;
    STDMETHODIMP GetBufferState(ULONG* state) override;
    STDMETHODIMP SetBufferState(ULONG state) override;
    STDMETHODIMP ReadRawBufferInfo(SKzSurfaceBufferInfo* info) override;

protected:
    CKzqSurfaceMemoryBufferBase();
    ~CKzqSurfaceMemoryBufferBase() override = default;

    // Takes width, height, depth, pitch, image size and address of a description.
    void FillInfo(const SKzSurfaceBufferDescription& description);
    // Takes width, height, depth, pitch and image size of a surface description.
    void TakeLayout(const SKzSurfaceDescription& description);
    // The window offset of host and user memory, laid out by the format table.
    HRESULT ComputeHostRegionOffset(LONG originX, LONG originY, ULONG width, ULONG height, ULONG* offset,
                                    SKzSurfaceBufferDescription* description);

    SKzSurfaceBufferInfo m_sInfo;
    volatile LONG m_lState;
    CKzCriticalSection m_oLock;
};

class CKzqHostSurfaceMemoryBuffer : public CKzqSurfaceMemoryBufferBase
{
public:
    // Lays the description out (or, with an explicit size, takes that many bytes of a
    // transport stream), allocates the pixels on a 128-byte boundary and writes their
    // address into the description. A failure is left in *result.
    CKzqHostSurfaceMemoryBuffer(SKzSurfaceBufferDescription* description, ULONG explicitSize, HRESULT* result);
    ~CKzqHostSurfaceMemoryBuffer() override;

    STDMETHODIMP UpdateFromBufferDescription(const SKzSurfaceBufferDescription* description) override;
    STDMETHODIMP Redescribe(SKzSurfaceDescription* description) override;
    STDMETHODIMP ComputeRegionOffset(LONG originX, LONG originY, ULONG width, ULONG height, ULONG* offset,
                                     SKzSurfaceBufferDescription* description) override;
    STDMETHODIMP SetTransportStreamBufferSize(ULONG bytes, SKzSurfaceBufferDescription* description) override;

    ULONG GetAllocatedSize() const { return m_ulAllocatedSize; }

private:
    HRESULT Allocate(SKzSurfaceBufferDescription* description, ULONG explicitSize);

    void* m_pPixels;
    ULONG m_ulAllocatedSize;
};

class CKzqIOSurfaceMemoryBuffer : public CKzqSurfaceMemoryBufferBase
{
public:
    // Asks the memory-manager driver for on-board memory laid out for the description,
    // which receives the layout, the address and the board handle. A failure is left in
    // *result and the buffer stays unallocated.
    CKzqIOSurfaceMemoryBuffer(SKzSurfaceBufferDescription* description, ULONG explicitSize,
                              IKzqKernelDriverManager* driverManager, HRESULT* result);
    // Gives the on-board memory back to the driver.
    ~CKzqIOSurfaceMemoryBuffer() override;

    STDMETHODIMP UpdateFromBufferDescription(const SKzSurfaceBufferDescription* description) override;
    STDMETHODIMP Redescribe(SKzSurfaceDescription* description) override;
    STDMETHODIMP ComputeRegionOffset(LONG originX, LONG originY, ULONG width, ULONG height, ULONG* offset,
                                     SKzSurfaceBufferDescription* description) override;
    STDMETHODIMP SetTransportStreamBufferSize(ULONG bytes, SKzSurfaceBufferDescription* description) override;

    bool IsAllocated() const { return m_bAllocated; }

private:
    // The board formats and their component bit counts; transport streams only when asked.
    static HRESULT CheckBoardFormat(const SKzSurfaceDescription& description, bool allowTransportStream);

    TKzSmartPtr<IKzqKernelDriverManager> m_oDriverManager;
    // The description as the driver allocated it, kept for the release: the buffer may
    // outlive the memory that created it (aliases share it).
    SKzSurfaceBufferDescription m_sDescription;
    bool m_bAllocated;
    ULONG m_ulBufferSize;
    ULONG m_ulOnBoardHandle;
};

class CKzqUserSurfaceMemoryBuffer : public CKzqSurfaceMemoryBufferBase
{
public:
    CKzqUserSurfaceMemoryBuffer();
    ~CKzqUserSurfaceMemoryBuffer() override = default;

    // Takes the layout, address and size of the caller's memory.
    STDMETHODIMP UpdateFromBufferDescription(const SKzSurfaceBufferDescription* description) override;
    STDMETHODIMP Redescribe(SKzSurfaceDescription* description) override;
    STDMETHODIMP ComputeRegionOffset(LONG originX, LONG originY, ULONG width, ULONG height, ULONG* offset,
                                     SKzSurfaceBufferDescription* description) override;
    // Not supported: transport streams live in engine memory.
    STDMETHODIMP SetTransportStreamBufferSize(ULONG bytes, SKzSurfaceBufferDescription* description) override;

    ULONG GetBufferSize() const { return m_ulBufferSize; }

private:
    ULONG m_ulBufferSize;
};

// Holds a buffer's lock for a scope: locks at construction when a buffer is given,
// unlocks and releases it at destruction.
class CKzSurfaceMemoryBufferAutolock
{
public:
    explicit CKzSurfaceMemoryBufferAutolock(IKzSurfaceMemoryBuffer* buffer);
    ~CKzSurfaceMemoryBufferAutolock();
    CKzSurfaceMemoryBufferAutolock(const CKzSurfaceMemoryBufferAutolock&) = delete;
    CKzSurfaceMemoryBufferAutolock& operator=(const CKzSurfaceMemoryBufferAutolock&) = delete;

private:
    TKzSmartPtr<IKzSurfaceMemoryBuffer> m_oBuffer;
};

// Scatter-gather buffers and their managers: a pool of physically contiguous list blocks
// below 4 GiB, and host buffers whose system scatter-gather list is rewritten into a
// block in the board's element format for a bus-master transfer.
#pragma once

#include <wdm.h>

#include "KzkDebug.h"
#include "KzkList.h"
#include "KzkLock.h"
#include "KzkMemoryBuffer.h"
#include "KzkPool.h"

struct _DMA_ADAPTER;
struct _SCATTER_GATHER_LIST;

class CKzkScatterGatherManager;

constexpr ULONG kKzkSgBlockSize = 0x6000;
constexpr ULONG kKzkSgBlockCount = 48;
// Elements of one block, and the longest element the board takes; longer ones are cut
// into pieces of kKzkSgSplitLength.
constexpr ULONG kKzkSgBlockElements = 2048;
constexpr ULONG kKzkSgMaximumElementLength = 0x1FFFF;
constexpr ULONG kKzkSgSplitLength = 0x1F000;
// The longest transfer the system adapter is asked for.
constexpr ULONG kKzkSgMaximumTransferLength = 8294400;

enum EKzkSgState : ULONG {
    keKzkSgNew = 0,
    keKzkSgFailed = 1,
    keKzkSgInitialized = 2,
};

enum EKzkSgBufferKind : ULONG {
    keKzkSgCallerRange = 1,   // the manager locks a caller range
    keKzkSgMemoryBuffer = 2,  // the caller's memory-buffer object supplies the MDL
};

// Board element format, packed.
#pragma pack(push, 1)
struct SKzkSgElement {
    ULONGLONG address;
    ULONG length;
};
#pragma pack(pop)
static_assert(sizeof(SKzkSgElement) == 12, "board scatter-gather element");
static_assert(kKzkSgBlockElements * sizeof(SKzkSgElement) == kKzkSgBlockSize, "block holds its elements");

// The transfer configuration: the physical device object used for DMA and the counter
// that receives the number of map registers; the rest is the driver's.
struct SKzkTransferConfig {
    PDEVICE_OBJECT physicalDevice;
    ULONG* mapRegisterCount;
    UCHAR driverData[160];
};
static_assert(sizeof(SKzkTransferConfig) == 176, "transfer configuration");

// One list block of the pool. The in-use flag is taken with an interlocked test-and-set.
struct SKzkSgBlock {
    volatile LONG inUse;
    PVOID systemAddress;
    ULONG size;
    CKzkSystemBuffer* buffer;
};

class CKzkScatterGatherBufferWin : public CKzkPoolObject {
public:
    // Returns its block (releasing a list still held), unlocks the pages it locked and
    // frees its MDL.
    ~CKzkScatterGatherBufferWin() override;

    // Builds the board list of the buffer into a pool block for a transfer in the given
    // direction (writeToDevice: host memory to the board). The system list is kept until
    // ReleaseList, so its map registers stay valid for the transfer. Outputs: the list
    // length in 32-bit words (elements x 3), the block's physical and system addresses.
    // STATUS_UNSUCCESSFUL when not initialized, a list is already held or the adapter
    // refuses; STATUS_NO_MEMORY when every block is in use.
    virtual NTSTATUS BuildList(ULONG* size, ULONGLONG* physicalAddress, PVOID* systemAddress,
                               BOOLEAN writeToDevice);
    virtual bool Initialize(const SKzkTransferConfig* config);

    // The transfer is over: puts the system list back and returns the block. Nothing when
    // no list is held.
    void ReleaseList();

    ULONG State() const { return m_state; }
    ULONG Kind() const { return m_kind; }
    ULONG ElementCount() const { return m_elementCount; }
    bool HoldsList() const { return m_systemList != nullptr; }
    bool PagesLocked() const { return m_locked != 0; }
    PMDL Mdl() const { return m_mdl; }
    const SKzkSgElement* Elements() const;

private:
    friend class CKzkScatterGatherManager;
    CKzkScatterGatherBufferWin(CKzkScatterGatherManager* manager, ULONG kind);

    // The adapter's execution routine: rewrites the system list into the block.
    static void ConvertList(PDEVICE_OBJECT device, PIRP irp, _SCATTER_GATHER_LIST* list, PVOID context);
    void Log(const char* text, ULONG line);

    ULONG m_state = keKzkSgNew;
    ULONG m_kind;
    CKzkScatterGatherManager* m_manager;
    SKzkSgBlock* m_block = nullptr;
    ULONG m_elementCount = 0;
    PVOID m_address = nullptr;
    ULONG m_length = 0;
    KPROCESSOR_MODE m_accessMode = UserMode;
    UCHAR m_locked = 0;
    SKzkTransferConfig m_config = {};
    CKzkDebugSection* m_logHook = nullptr;
    PMDL m_mdl = nullptr;
    _SCATTER_GATHER_LIST* m_systemList = nullptr;
    // Set by the execution routine (overflow: the list did not fit the block); the
    // direction the held list was built with.
    UCHAR m_converted = 0;
    UCHAR m_overflow = 0;
    BOOLEAN m_writeToDevice = FALSE;
};

// "GenSGMgr": the block pool and the buffers made from it.
class CKzkScatterGatherManager : public CKzkPoolObject {
public:
    explicit CKzkScatterGatherManager(CKzkDebugManager* manager);
    ~CKzkScatterGatherManager() override;

    virtual bool Initialize(const SKzkTransferConfig* config);
    virtual CKzkScatterGatherBufferWin* CreateBufferFromMemory(CKzkMemoryBuffer* memory);
    // The range is locked in the access mode given: user mode (the default) for a caller's
    // buffer, so a kernel address passed from outside is refused; kernel mode for the
    // driver's own memory.
    virtual CKzkScatterGatherBufferWin* CreateBuffer(PVOID address, ULONG length,
                                                     KPROCESSOR_MODE accessMode = UserMode);
    virtual void DeleteBuffer(CKzkScatterGatherBufferWin* buffer);
    virtual SKzkSgBlock* AcquireBlock();
    virtual void ReleaseBlock(SKzkSgBlock* block);

    // The system adapter the buffers ask for their lists (none in the generic manager).
    virtual _DMA_ADAPTER* Adapter() { return nullptr; }

    ULONG State() const { return m_state; }
    const SKzkTransferConfig& Config() const { return m_config; }
    ULONG BufferCount();
    ULONG FreeBlockCount() const;
    CKzkDebugSection& BufferDebug() { return m_bufferDebug; }

protected:
    // Deletes every buffer still in the list (each puts back its list and block). A
    // manager class with its own adapter calls it from its destructor, while Adapter()
    // still answers with that adapter.
    void DeleteAllBuffers();

    ULONG m_state = keKzkSgNew;
    CKzkLock m_lock;
    CKzkList<CKzkScatterGatherBufferWin*> m_buffers;
    SKzkTransferConfig m_config = {};
    ULONG m_number;
    CKzkKernelDebugSection m_debug;
    CKzkKernelDebugSection m_bufferDebug;
    SKzkSgBlock* m_blocks = nullptr;
    ULONG m_blockSize = kKzkSgBlockSize;
    ULONG m_blockCount = kKzkSgBlockCount;

private:
    CKzkScatterGatherBufferWin* Track(CKzkScatterGatherBufferWin* buffer);
};

// "SGMgrWin": the pool with a system DMA adapter of the configuration's device.
class CKzkAdapterSgManager : public CKzkScatterGatherManager {
public:
    explicit CKzkAdapterSgManager(CKzkDebugManager* manager);
    // Puts the adapter back first.
    ~CKzkAdapterSgManager() override;

    bool Initialize(const SKzkTransferConfig* config) override;
    _DMA_ADAPTER* Adapter() override { return m_adapter; }

private:
    CKzkKernelDebugSection m_adapterDebug;
    _DMA_ADAPTER* m_adapter = nullptr;
};

// Scatter-gather managers and buffers: the pool of 48 contiguous list blocks below 4 GiB,
// the buffers made from it, and the rewrite of a system scatter-gather list into a block
// in the board's element format.
//
// A list stays with its buffer (block and system list) until the transfer is over
// (ReleaseList), so the map registers the system gave for it stay valid while the board
// reads the pages; it is built for the transfer's own direction.
#include <cstring>

#include "KzkScatterGather.h"
#include "KzkString.h"

namespace {

// Driver-wide counts of managers and of adapter managers, for their section names.
volatile LONG g_managerCount = 0;
// Separate from g_managerCount because an adapter manager also runs the base constructor and is
// counted there too. Both counts fall again in the destructors, so the numbers in the names are
// labels and not lasting keys.
volatile LONG g_adapterManagerCount = 0;

// The name is returned by value; the constructors pass its buffer on from a temporary that lives
// until the section's own constructor has returned.
CKzkFixedString<kKzkDebugNameLength> NumberedName(const char* prefix, LONG number)
{
    CKzkFixedString<kKzkDebugNameLength> name;
    name.Format("%s%ld", prefix, static_cast<long>(number));
    return name;
}

// Runs at DISPATCH_LEVEL for a scope, raising from below when needed.
class CKzkDispatchLevel {
public:
    // GetScatterGatherList and PutScatterGatherList must be called at DISPATCH_LEVEL, which is why
    // BuildList and ReleaseList open one of these scopes around them.
    CKzkDispatchLevel()
    {
        // KeRaiseIrql may not be used to go down, so the level is raised only from below. The flag
        // makes the destructor restore only what this object changed.
        m_raised = KeGetCurrentIrql() < DISPATCH_LEVEL;
        if (m_raised)
            KeRaiseIrql(DISPATCH_LEVEL, &m_previous);
    }
    ~CKzkDispatchLevel()
    {
        if (m_raised)
            KeLowerIrql(m_previous);
    }
    // A copy would lower the level a second time, so copying is ruled out.
    CKzkDispatchLevel(const CKzkDispatchLevel&) = delete;
    CKzkDispatchLevel& operator=(const CKzkDispatchLevel&) = delete;

private:
    bool m_raised;
    KIRQL m_previous = PASSIVE_LEVEL;
};

} // namespace

// ---- Manager ----------------------------------------------------------------------------

CKzkScatterGatherManager::CKzkScatterGatherManager(CKzkDebugManager* manager)
    : m_lock(keKzkLockSpin), m_buffers(KzkNonPagedAllocator()), m_number(InterlockedIncrement(&g_managerCount)),
      m_debug(manager, NumberedName("GenSGMgr", static_cast<LONG>(m_number)).GetBuffer()),
      m_bufferDebug(manager, NumberedName("SGBufSec", static_cast<LONG>(m_number)).GetBuffer())
{
    // A failure here or below leaves the object alive in the failed state, in which Initialize,
    // the create calls and AcquireBlock all refuse.
    m_blocks = static_cast<SKzkSgBlock*>(KzkAllocatePool(sizeof(SKzkSgBlock) * m_blockCount));
    if (m_blocks == nullptr) {
        m_state = keKzkSgFailed;
        return;
    }
    // Zeroed before the loop so that the destructor can tell, after a partial failure, which
    // blocks received memory and a buffer object. It also makes each block start as not in use.
    std::memset(const_cast<SKzkSgBlock*>(m_blocks), 0, sizeof(SKzkSgBlock) * m_blockCount);
    PHYSICAL_ADDRESS highest;
    // The limit concerns the list blocks themselves, not the data pages that the lists point to.
    highest.QuadPart = 0xFFFFFFFFll;
    for (ULONG i = 0; i < m_blockCount; ++i) {
        SKzkSgBlock& block = m_blocks[i];
        block.size = m_blockSize;
        // Each block is its own allocation, so the system has to find only m_blockSize contiguous
        // bytes at a time.
        block.systemAddress = MmAllocateContiguousMemory(m_blockSize, highest);
        if (block.systemAddress == nullptr) {
            m_state = keKzkSgFailed;
            return;
        }
        // This object supplies the physical address that BuildList hands out. AcquireBlock passes
        // over a block without one.
        block.buffer = new CKzkSystemBuffer(block.systemAddress, m_blockSize);
        if (block.buffer == nullptr || block.buffer->GetSystemAddress() == nullptr) {
            m_state = keKzkSgFailed;
            return;
        }
    }
}

CKzkScatterGatherManager::~CKzkScatterGatherManager()
{
    // Buffers go first, because their destructors give blocks back to the array freed below.
    DeleteAllBuffers();
    if (m_blocks != nullptr) {
        for (ULONG i = 0; i < m_blockCount; ++i) {
            // The buffer object describes the contiguous memory, so it is deleted before that
            // memory is freed.
            delete m_blocks[i].buffer;
            if (m_blocks[i].systemAddress != nullptr)
                MmFreeContiguousMemory(m_blocks[i].systemAddress);
        }
        KzkFreePool(m_blocks);
        m_blocks = nullptr;
    }
    InterlockedDecrement(&g_managerCount);
}

// Unlinks one buffer per lock hold and deletes it after the guard is gone, since the destructor
// unlocks pages and returns lists to the adapter. Calling it again on an empty list does nothing,
// so both destructors can use it.
void CKzkScatterGatherManager::DeleteAllBuffers()
{
    for (;;) {
        CKzkScatterGatherBufferWin* buffer = nullptr;
        {
            CKzkLockGuard guard(m_lock);
            if (m_buffers.Head() == nullptr)
                return;
            buffer = m_buffers.Head()->payload;
            m_buffers.Remove(m_buffers.Head());
        }
        delete buffer;
    }
}

// The failed state is final: a manager whose blocks could not be allocated cannot be initialized
// later.
bool CKzkScatterGatherManager::Initialize(const SKzkTransferConfig* config)
{
    if (m_state == keKzkSgFailed || config == nullptr)
        return false;
    m_config = *config;
    m_state = keKzkSgInitialized;
    return true;
}

// Takes ownership of the buffer: when it returns null the buffer has already been deleted, and the
// caller must not touch it.
CKzkScatterGatherBufferWin* CKzkScatterGatherManager::Track(CKzkScatterGatherBufferWin* buffer)
{
    // Done before the lock is taken, because locking the caller's pages may have to bring them
    // into memory, which is not possible under a spin lock.
    if (!buffer->Initialize(&m_config)) {
        delete buffer;
        return nullptr;
    }
    bool added = false;
    {
        CKzkLockGuard guard(m_lock);
        added = m_buffers.Append(buffer);
    }
    // The buffer may already hold locked pages here; deleting it unlocks them and frees its MDL.
    if (!added) {
        delete buffer;
        return nullptr;
    }
    return buffer;
}

// The address range is locked within Track, so a user-mode address needs this call to run in the
// process that owns it.
CKzkScatterGatherBufferWin* CKzkScatterGatherManager::CreateBuffer(PVOID address, ULONG length,
                                                                   KPROCESSOR_MODE accessMode)
{
    if (m_state != keKzkSgInitialized)
        return nullptr;
    auto* buffer = new CKzkScatterGatherBufferWin(this, keKzkSgCallerRange);
    if (buffer == nullptr)
        return nullptr;
    buffer->m_address = address;
    buffer->m_length = length;
    buffer->m_accessMode = accessMode;
    // An unusable range is only marked here. Initialize then refuses it and Track deletes the
    // buffer, so the caller receives null.
    if (address == nullptr || length == 0)
        buffer->m_state = keKzkSgFailed;
    return Track(buffer);
}

CKzkScatterGatherBufferWin* CKzkScatterGatherManager::CreateBufferFromMemory(CKzkMemoryBuffer* memory)
{
    if (m_state != keKzkSgInitialized)
        return nullptr;
    auto* buffer = new CKzkScatterGatherBufferWin(this, keKzkSgMemoryBuffer);
    if (buffer == nullptr)
        return nullptr;
    // The MDL is borrowed from the memory buffer, which therefore has to outlive this one; the
    // destructor leaves it alone for this kind.
    buffer->m_mdl = memory != nullptr ? memory->GetMdl() : nullptr;
    if (buffer->m_mdl == nullptr)
        buffer->m_state = keKzkSgFailed;
    return Track(buffer);
}

// The pointer is only compared until it is found in the list, so a buffer that was already removed
// is not read. The deletion runs outside the lock, as in DeleteAllBuffers.
void CKzkScatterGatherManager::DeleteBuffer(CKzkScatterGatherBufferWin* buffer)
{
    if (m_state != keKzkSgInitialized || buffer == nullptr)
        return;
    bool found = false;
    {
        CKzkLockGuard guard(m_lock);
        for (auto* node = m_buffers.Head(); node != nullptr; node = node->next) {
            if (node->payload == buffer) {
                m_buffers.Remove(node);
                found = true;
                break;
            }
        }
    }
    // A buffer this manager does not know is left alone.
    if (found)
        delete buffer;
}

// Returns null when no block is free, which BuildList reports as STATUS_NO_MEMORY. The holder
// gives the block back through ReleaseBlock.
SKzkSgBlock* CKzkScatterGatherManager::AcquireBlock()
{
    if (m_state != keKzkSgInitialized || m_blocks == nullptr)
        return nullptr;
    for (ULONG i = 0; i < m_blockCount; ++i) {
        // Test-and-set: two builders never take the same block.
        if (m_blocks[i].buffer != nullptr && InterlockedExchange(&m_blocks[i].inUse, 1) == 0)
            return &m_blocks[i];
    }
    return nullptr;
}

// The contents stay as they are; ConvertList clears the block before its next use.
void CKzkScatterGatherManager::ReleaseBlock(SKzkSgBlock* block)
{
    if (block != nullptr)
        InterlockedExchange(&block->inUse, 0);
}

ULONG CKzkScatterGatherManager::BufferCount()
{
    CKzkLockGuard guard(m_lock);
    return m_buffers.Count();
}

// Taken without a lock, so the number can be out of date at once and promises nothing to a later
// AcquireBlock.
ULONG CKzkScatterGatherManager::FreeBlockCount() const
{
    if (m_blocks == nullptr)
        return 0;
    ULONG count = 0;
    for (ULONG i = 0; i < m_blockCount; ++i)
        if (m_blocks[i].buffer != nullptr && m_blocks[i].inUse == 0)
            ++count;
    return count;
}

// ---- Adapter manager --------------------------------------------------------------------

CKzkAdapterSgManager::CKzkAdapterSgManager(CKzkDebugManager* manager)
    : CKzkScatterGatherManager(manager),
      m_adapterDebug(manager, NumberedName("SGMgrWin", InterlockedIncrement(&g_adapterManagerCount)).GetBuffer())
{
}

CKzkAdapterSgManager::~CKzkAdapterSgManager()
{
    // Lists still held go back to the adapter before the adapter itself.
    DeleteAllBuffers();
    // Gives back the reference that came with the adapter from IoGetDmaAdapter.
    if (m_adapter != nullptr) {
        m_adapter->DmaOperations->PutDmaAdapter(m_adapter);
        m_adapter = nullptr;
    }
    InterlockedDecrement(&g_adapterManagerCount);
}

bool CKzkAdapterSgManager::Initialize(const SKzkTransferConfig* config)
{
    if (m_state == keKzkSgFailed || config == nullptr)
        return false;
    m_config = *config;
    // A second call takes the new configuration but keeps the adapter already obtained.
    if (m_adapter == nullptr) {
        DEVICE_DESCRIPTION description;
        std::memset(&description, 0, sizeof(description));
        description.Version = DEVICE_DESCRIPTION_VERSION;
        // The device is described as a bus master that handles scattered pages itself, with 64-bit
        // addresses, so data buffers may lie above 4 GiB although the list blocks do not.
        description.Master = TRUE;
        description.ScatterGather = TRUE;
        description.DemandMode = FALSE;
        description.AutoInitialize = FALSE;
        description.Dma32BitAddresses = FALSE;
        description.Dma64BitAddresses = TRUE;
        description.BusNumber = 0;
        description.DmaChannel = 0;
        description.InterfaceType = PCIBus;
        description.DmaWidth = Width8Bits;
        description.DmaSpeed = Compatible;
        description.MaximumLength = kKzkSgMaximumTransferLength;
        ULONG mapRegisters = 0;
        m_adapter = IoGetDmaAdapter(m_config.physicalDevice, &description, &mapRegisters);
        if (m_config.mapRegisterCount != nullptr)
            *m_config.mapRegisterCount = mapRegisters;
    }
    if (m_adapter == nullptr) {
        m_state = keKzkSgFailed;
        return false;
    }
    m_state = keKzkSgInitialized;
    return true;
}

// ---- Buffer -----------------------------------------------------------------------------

CKzkScatterGatherBufferWin::CKzkScatterGatherBufferWin(CKzkScatterGatherManager* manager, ULONG kind)
    : m_kind(kind), m_manager(manager), m_logHook(&manager->BufferDebug())
{
}

CKzkScatterGatherBufferWin::~CKzkScatterGatherBufferWin()
{
    // The system list refers to the locked pages, so it goes back before they are unlocked and the
    // MDL is freed.
    ReleaseList();
    if (m_block != nullptr) {
        m_manager->ReleaseBlock(m_block);
        m_block = nullptr;
    }
    // Only this kind allocated its own MDL. Pages have to be unlocked before the MDL is freed, and
    // m_locked tells whether BuildList has already unlocked them after a failure.
    if (m_kind == keKzkSgCallerRange && m_mdl != nullptr) {
        if (m_locked)
            MmUnlockPages(m_mdl);
        IoFreeMdl(m_mdl);
    }
    m_locked = 0;
    m_mdl = nullptr;
}

void CKzkScatterGatherBufferWin::Log(const char* text, ULONG line)
{
    if (m_logHook != nullptr)
        m_logHook->Print(2, "libs\\kzkhelper\\src\\kzkscattergatherwin(%u) CKzkScatterGatherBufferWin::Initialize -> %s",
                         static_cast<unsigned>(line), text);
}

// For a caller's range this allocates an MDL and locks the pages; a memory buffer arrives with its
// MDL and only takes over the configuration.
bool CKzkScatterGatherBufferWin::Initialize(const SKzkTransferConfig* config)
{
    if (m_state == keKzkSgFailed || config == nullptr)
        return false;
    m_config = *config;
    if (m_kind == keKzkSgCallerRange) {
        m_mdl = IoAllocateMdl(m_address, m_length, FALSE, FALSE, nullptr);
        if (m_mdl == nullptr) {
            m_state = keKzkSgFailed;
            return false;
        }
        Log("BEGIN", 161);
        bool locked = true;
        // MmProbeAndLockPages reports failure by raising an exception, not by a return value.
        // IoModifyAccess locks the pages for reading and writing, so the same buffer can serve
        // transfers in both directions.
        __try {
            MmProbeAndLockPages(m_mdl, m_accessMode, IoModifyAccess);
        } __except (EXCEPTION_EXECUTE_HANDLER) {
            locked = false;
        }
        Log("END", 163);
        if (!locked) {
            // A range the caller may not hand over: refused, nothing kept.
            IoFreeMdl(m_mdl);
            m_mdl = nullptr;
            m_state = keKzkSgFailed;
            return false;
        }
        m_locked = 1;
    }
    m_state = keKzkSgInitialized;
    return true;
}

// Valid while a list is held: after ReleaseList the block may belong to another buffer, and this
// returns null.
const SKzkSgElement* CKzkScatterGatherBufferWin::Elements() const
{
    return m_block != nullptr ? static_cast<const SKzkSgElement*>(m_block->systemAddress) : nullptr;
}

// Callback of GetScatterGatherList, with the buffer as its context. It writes into the block that
// BuildList stored in m_block and leaves its results in the members for BuildList to read.
void CKzkScatterGatherBufferWin::ConvertList(PDEVICE_OBJECT, PIRP, _SCATTER_GATHER_LIST* list, PVOID context)
{
    auto* self = static_cast<CKzkScatterGatherBufferWin*>(context);
    SKzkSgBlock* block = self->m_block;
    // Clearing the whole block makes the elements behind the last one used read as zero.
    std::memset(block->systemAddress, 0, block->size);
    auto* elements = static_cast<SKzkSgElement*>(block->systemAddress);
    const ULONG capacity = block->size / sizeof(SKzkSgElement);
    ULONG count = 0;
    bool overflow = false;
    // When the block is full, nothing is written and count stays, so the flag alone tells that the
    // list is incomplete.
    auto append = [&](ULONGLONG address, ULONG length) {
        if (count >= capacity) {
            overflow = true;
            return;
        }
        elements[count].address = address;
        elements[count].length = length;
        ++count;
    };
    for (ULONG i = 0; i < list->NumberOfElements && !overflow; ++i) {
        append(static_cast<ULONGLONG>(list->Elements[i].Address.QuadPart), list->Elements[i].Length);
        // The board takes at most 0x1FFFF bytes per element: longer ones are cut.
        while (!overflow && count > 0 && elements[count - 1].length > kKzkSgMaximumElementLength) {
            // The rest becomes the new last element, so the loop tests it again and keeps cutting
            // until it fits. A length of exactly 0x1FFFF is left whole.
            SKzkSgElement& last = elements[count - 1];
            ULONGLONG restAddress = last.address + kKzkSgSplitLength;
            ULONG restLength = last.length - kKzkSgSplitLength;
            last.length = kKzkSgSplitLength;
            append(restAddress, restLength);
        }
        // Physically adjacent pieces that fit one element become one.
        if (!overflow && count >= 2) {
            SKzkSgElement& previous = elements[count - 2];
            SKzkSgElement& last = elements[count - 1];
            // For example, 0x1000 bytes at 0x10000 followed by 0x2000 bytes at 0x11000 become
            // 0x3000 bytes at 0x10000. The sum is formed in 64 bits so it cannot wrap. The two
            // pieces of a final cut do not merge back, since together they exceed the limit.
            if (previous.address + previous.length == last.address &&
                static_cast<ULONGLONG>(previous.length) + last.length <= kKzkSgMaximumElementLength) {
                previous.length += last.length;
                // The freed element is zeroed again to keep the tail of the block clear.
                last.address = 0;
                last.length = 0;
                --count;
            }
        }
    }
    // Stored even after an overflow, because BuildList needs it to give the system list back.
    self->m_systemList = list;
    self->m_elementCount = count;
    self->m_overflow = overflow ? 1 : 0;
    self->m_converted = 1;
}

// On success the block and the system list belong to this buffer until ReleaseList. On failure the
// three outputs stay zero.
NTSTATUS CKzkScatterGatherBufferWin::BuildList(ULONG* size, ULONGLONG* physicalAddress, PVOID* systemAddress,
                                               BOOLEAN writeToDevice)
{
    if (size != nullptr)
        *size = 0;
    if (physicalAddress != nullptr)
        *physicalAddress = 0;
    if (systemAddress != nullptr)
        *systemAddress = nullptr;
    // One list at a time: the one held must be released when its transfer is over.
    if (m_state != keKzkSgInitialized || m_systemList != nullptr || m_mdl == nullptr)
        return STATUS_UNSUCCESSFUL;
    SKzkSgBlock* block = m_manager->AcquireBlock();
    if (block == nullptr)
        return STATUS_NO_MEMORY;
    // Set before the request to the adapter, since ConvertList writes through it.
    m_block = block;
    m_converted = 0;
    m_overflow = 0;
    // Kept for ReleaseList: a list has to be returned with the same direction it was built for.
    m_writeToDevice = writeToDevice;
    _DMA_ADAPTER* adapter = m_manager->Adapter();
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    if (adapter != nullptr) {
        CKzkDispatchLevel level;
        status = adapter->DmaOperations->GetScatterGatherList(adapter, m_config.physicalDevice, m_mdl,
                                                               MmGetMdlVirtualAddress(m_mdl), MmGetMdlByteCount(m_mdl),
                                                               &CKzkScatterGatherBufferWin::ConvertList, this,
                                                               writeToDevice);
        if (NT_SUCCESS(status) && (!m_converted || m_overflow)) {
            // A list the board cannot take whole is given back at once.
            if (m_systemList != nullptr)
                adapter->DmaOperations->PutScatterGatherList(adapter, m_systemList, writeToDevice);
            m_systemList = nullptr;
            status = STATUS_UNSUCCESSFUL;
        }
    }
    if (!NT_SUCCESS(status)) {
        if (m_kind == keKzkSgCallerRange && m_locked) {
            MmUnlockPages(m_mdl);
            // The pages are no longer locked: the buffer cannot build another list.
            m_state = keKzkSgFailed;
        }
        // Cleared so that the destructor does not unlock the pages a second time; it still frees
        // the MDL.
        m_locked = 0;
        m_elementCount = 0;
        m_manager->ReleaseBlock(block);
        m_block = nullptr;
        return STATUS_UNSUCCESSFUL;
    }
    // Three units per element, so neither an element count nor a byte count: 5 elements give 15.
    if (size != nullptr)
        *size = m_elementCount * 3;
    // The physical address is the one for the board, the system address the one for the processor.
    if (physicalAddress != nullptr)
        *physicalAddress = block->buffer->GetPhysicalAddress();
    if (systemAddress != nullptr)
        *systemAddress = block->systemAddress;
    return STATUS_SUCCESS;
}

// May be called with nothing held, as the destructor does. The pages stay locked, so BuildList can
// be called again afterwards.
void CKzkScatterGatherBufferWin::ReleaseList()
{
    if (m_systemList != nullptr) {
        _DMA_ADAPTER* adapter = m_manager->Adapter();
        if (adapter != nullptr) {
            CKzkDispatchLevel level;
            adapter->DmaOperations->PutScatterGatherList(adapter, m_systemList, m_writeToDevice);
        }
        m_systemList = nullptr;
    }
    if (m_block != nullptr) {
        m_manager->ReleaseBlock(m_block);
        m_block = nullptr;
    }
    m_elementCount = 0;
}

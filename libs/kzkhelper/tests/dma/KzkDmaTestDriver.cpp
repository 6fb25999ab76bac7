// The DMA test driver: a function driver over the simulated board's DMA block. Its engine
// derives from the framework's processing-request manager: each request is one transfer
// between a host buffer (through its scatter-gather list) and on-board memory, on one of
// the board's channels. The channels' done interrupt queues a DPC that reports finished
// transfers to the manager's completion sink. A process's requests are cancelled at its
// last close.
#include <cstring>

#include "KzkDmaTestShared.h"
#include "KzkHelper.h"
#include "KzkTestTableDriver.h"
#include "KzkDmaEngine.h"
#include "KzkMemoryBuffer.h"
#include "KzkScatterGather.h"
#include "kzsim/board_registers.h"

namespace {

class CKzkDmaTestDevice;
class CKzkSimDmaEngine;

// The descriptors one channel's list can hold (a pool block's elements).
constexpr ULONG kChannelDescriptors = kKzkSgBlockElements;

// What OnQuery can tell about a transfer, kept by id in the device because the request object is
// released on completion. The element and word counts stay 0 until the transfer is started.
struct STransferRecord {
    ULONG state;
    NTSTATUS status;
    ULONG elements;
    ULONG listWords;
};

class CKzkDmaTestRequest : public CKzkProcessRequest {
public:
    CKzkDmaTestRequest(ULONG id, CKzkScatterGatherBufferWin* buffer, ULONG boardOffset, bool toHost)
        : CKzkProcessRequest(nullptr), m_id(id), m_buffer(buffer), m_boardOffset(boardOffset), m_toHost(toHost)
    {
    }
    // There is nothing to do here, since the engine's StartRequest programs the channel.
    NTSTATUS Execute() override { return STATUS_SUCCESS; }
    NTSTATUS OnDone() override;

    ULONG m_id;
    CKzkScatterGatherBufferWin* m_buffer;
    ULONG m_boardOffset;
    bool m_toHost;
    // No channel is assigned until StartRequest picks one; Finished uses this value as an array
    // index, so it may run for started requests only.
    ULONG m_channel = 0xFFFFFFFFu;
    // Finished sets this from the channel's status bits, and CompleteTransfer lets it replace a
    // successful status.
    NTSTATUS m_hardwareStatus = STATUS_SUCCESS;
    // Null until the request is started, which is how OnDone tells a started request from one that
    // never reached a channel.
    CKzkSimDmaEngine* m_engine = nullptr;
};

// The engine over the board's channels: one request per channel, finished in any order,
// reported to the manager in start order.
class CKzkSimDmaEngine : public CKzkProcessManager {
public:
    CKzkSimDmaEngine(CKzkDmaTestDevice* device, CKzkDebugManager* manager, PUCHAR registers)
        : CKzkProcessManager(manager), m_device(device), m_registers(registers)
    {
    }

    bool AllocateLists()
    {
        PHYSICAL_ADDRESS highest;
        // Keeps each descriptor list within the first 4 GB of physical memory.
        highest.QuadPart = 0xFFFFFFFFll;
        for (ULONG channel = 0; channel < kKzkDmaTestChannels; ++channel) {
            m_lists[channel] = static_cast<PKZSIM_DMA_DESCRIPTOR>(
                MmAllocateContiguousMemory(kChannelDescriptors * sizeof(KZSIM_DMA_DESCRIPTOR), highest));
            // Lists already allocated for lower channels stay in m_lists; FreeLists frees them
            // later and skips the null entries.
            if (m_lists[channel] == nullptr)
                return false;
        }
        return true;
    }

    void FreeLists()
    {
        for (PKZSIM_DMA_DESCRIPTOR& list : m_lists) {
            if (list != nullptr)
                MmFreeContiguousMemory(list);
            list = nullptr;
        }
    }

    // Stops every channel (the device is stopping), then what is left is cancelled.
    void Halt()
    {
        for (ULONG channel = 0; channel < kKzkDmaTestChannels; ++channel)
            Write(KZSIM_DMA_CHANNEL(channel) + KZSIM_DMA_START, KZSIM_DMA_START_ABORT);
    }

    // Takes the lowest free channel, turns the buffer into a descriptor list and programs the
    // channel, writing the start register last. Up to the successful BuildList no engine state
    // changes, so an early return leaves the channel free.
    NTSTATUS StartRequest(CKzkProcessRequest* base) override
    {
        auto* request = static_cast<CKzkDmaTestRequest*>(base);
        ULONG channel = 0;
        while (channel < kKzkDmaTestChannels && m_running[channel] != nullptr)
            ++channel;
        if (channel == kKzkDmaTestChannels)
            return kKzkStatusEngineBusy;
        ULONG words = 0;
        PVOID system = nullptr;
        // The last argument is the reverse of m_toHost: TRUE stands for a transfer that reads host
        // memory and writes to the board.
        NTSTATUS status = request->m_buffer->BuildList(&words, nullptr, &system, request->m_toHost ? FALSE : TRUE);
        if (!NT_SUCCESS(status))
            return status;
        // An element takes three ULONG words, two for its 64-bit address and one for its length,
        // so 12 words make 4 elements.
        ULONG count = words / 3;
        const auto* elements = static_cast<const SKzkSgElement*>(system);
        for (ULONG i = 0; i < count; ++i) {
            // The address is split into halves: 0x120000000 gives a low part of 0x20000000 and a
            // high part of 1.
            m_lists[channel][i].HostAddressLow = static_cast<ULONG>(elements[i].address);
            m_lists[channel][i].HostAddressHigh = static_cast<ULONG>(elements[i].address >> 32);
            m_lists[channel][i].Length = elements[i].length;
            m_lists[channel][i].Reserved = 0;
        }
        // The board fetches the list itself, so it needs the physical address and not the pointer
        // used to fill it.
        ULONGLONG list = static_cast<ULONGLONG>(MmGetPhysicalAddress(m_lists[channel]).QuadPart);
        ULONG base0 = KZSIM_DMA_CHANNEL(channel);
        Write(base0 + KZSIM_DMA_LIST_LOW, static_cast<ULONG>(list));
        Write(base0 + KZSIM_DMA_LIST_HIGH, static_cast<ULONG>(list >> 32));
        Write(base0 + KZSIM_DMA_COUNT, count);
        Write(base0 + KZSIM_DMA_BOARD_ADDRESS, request->m_boardOffset);
        Write(base0 + KZSIM_DMA_CONTROL, request->m_toHost ? KZSIM_DMA_CONTROL_TO_HOST : 0);
        // All bookkeeping comes before the start write. A short transfer may interrupt at once,
        // and the completion path then looks the request up in m_order and m_running.
        m_running[channel] = request;
        request->m_channel = channel;
        request->m_engine = this;
        m_order[m_orderTail++ % kKzkDmaTestMaxTransfers] = request;
        RecordList(request, count, words);
        Write(base0 + KZSIM_DMA_START, KZSIM_DMA_START_GO);
        return STATUS_SUCCESS;
    }

    NTSTATUS CompleteRequest(CKzkProcessRequest* base, NTSTATUS status, ULONG value) override;

    ULONG GetFreeSlots() override
    {
        ULONG free = 0;
        for (CKzkDmaTestRequest* running : m_running)
            free += running == nullptr ? 1 : 0;
        return free;
    }

    // The started requests whose channel has stopped, counted from the oldest on.
    ULONG GetDoneCount() override
    {
        // Counting stops at the first busy channel, even when later requests are finished. With A
        // started before B, B finishing first gives 0; once A ends too, the result is 2.
        ULONG done = 0;
        for (ULONG position = m_orderHead; position != m_orderTail; ++position) {
            CKzkDmaTestRequest* request = m_order[position % kKzkDmaTestMaxTransfers];
            if (Read(KZSIM_DMA_CHANNEL(request->m_channel) + KZSIM_DMA_STATUS) & KZSIM_DMA_STATUS_BUSY)
                break;
            ++done;
        }
        return done;
    }

    // The request's channel is free again once the manager has taken it off.
    void Finished(CKzkDmaTestRequest* request)
    {
        // The status must be read before the channel is given up, because the next request could
        // start on it and replace these bits.
        ULONG status = Read(KZSIM_DMA_CHANNEL(request->m_channel) + KZSIM_DMA_STATUS);
        if (status & (KZSIM_DMA_STATUS_ERROR | KZSIM_DMA_STATUS_ABORTED))
            request->m_hardwareStatus = STATUS_IO_DEVICE_ERROR;
        m_running[request->m_channel] = nullptr;
        // The head moves on by one without checking which request sits there, so requests have to
        // be finished in the order they were started.
        ++m_orderHead;
    }

private:
    // Offsets are in bytes, so they are added to the byte pointer before the cast to ULONG.
    ULONG Read(ULONG offset) { return READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(m_registers + offset)); }
    void Write(ULONG offset, ULONG value)
    {
        WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(m_registers + offset), value);
    }
    void RecordList(CKzkDmaTestRequest* request, ULONG elements, ULONG words);

    CKzkDmaTestDevice* m_device;
    PUCHAR m_registers;
    PKZSIM_DMA_DESCRIPTOR m_lists[kKzkDmaTestChannels] = {};
    CKzkDmaTestRequest* m_running[kKzkDmaTestChannels] = {};
    CKzkDmaTestRequest* m_order[kKzkDmaTestMaxTransfers] = {};
    // Head and tail only count upwards; the slot in m_order is the count modulo the array size.
    // Equal values mean that no started request is waiting to be finished.
    ULONG m_orderHead = 0;
    ULONG m_orderTail = 0;
};

NTSTATUS CKzkDmaTestRequest::OnDone()
{
    // A request cancelled before it was started has no channel to give back and no place in the
    // start order.
    if (m_engine != nullptr)
        m_engine->Finished(this);
    return STATUS_SUCCESS;
}

// An entry with a count of 0 is free, whatever its process pointer still holds.
struct SProcessOpens {
    PEPROCESS process;
    ULONG count;
};

class CKzkDmaTestDevice : public CKzkDevice {
public:
    explicit CKzkDmaTestDevice(CKzkDebugManager* manager)
        : CKzkDevice(manager, "DmaTestBoard", keKzkDeviceHardware), m_recordLock(keKzkLockSpin),
          m_openLock(keKzkLockSpin)
    {
    }
    // Covers a start that failed halfway as well as a device never stopped: Release checks each
    // resource and clears its pointer, so running it after StopHardware does no harm.
    ~CKzkDmaTestDevice() override { Release(); }

    // The handlers read their input and write their output without checking lengths themselves, so
    // the sizes given here must match the structures they use.
    static const CKzkIoctlEntry* Table(ULONG* count)
    {
        static const CKzkIoctlEntry table[] = {
            KzkIoctlEntry(kKzkDmaTestSubmit, &CKzkDmaTestDevice::OnSubmit, sizeof(SKzkDmaTestSubmit), sizeof(ULONG)),
            KzkIoctlEntry(kKzkDmaTestQuery, &CKzkDmaTestDevice::OnQuery, sizeof(SKzkDmaTestQuery),
                          sizeof(SKzkDmaTestQuery)),
            KzkIoctlEntry(kKzkDmaTestShared, &CKzkDmaTestDevice::OnShared, sizeof(ULONG), sizeof(ULONGLONG)),
        };
        *count = sizeof(table) / sizeof(table[0]);
        return table;
    }

    NTSTATUS QueryStop() override { return STATUS_SUCCESS; }
    NTSTATUS QueryRemove() override { return STATUS_SUCCESS; }
    NTSTATUS OnPowerChange(bool, ULONG*) override { return STATUS_SUCCESS; }

    // Builds the device from the registers up: mapping, scatter-gather manager, engine with its
    // lists, DPC, interrupt, and the board's interrupt sources last. An early return undoes
    // nothing; what was already created stays in the members for Release.
    NTSTATUS StartHardware(SKzkResourceRecordA*, SKzkResourceRecordB* recordB) override
    {
        PHYSICAL_ADDRESS base;
        base.QuadPart = static_cast<LONGLONG>(recordB->memoryBase[0]);
        m_registerLength = recordB->memoryLength[0];
        m_registers = static_cast<PUCHAR>(MmMapIoSpace(base, m_registerLength, MmNonCached));
        if (m_registers == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        m_sg = new CKzkAdapterSgManager(DebugManager());
        if (m_sg == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        SKzkTransferConfig config{};
        config.physicalDevice = Pdo();
        config.mapRegisterCount = &m_mapRegisters;
        if (!m_sg->Initialize(&config))
            return STATUS_UNSUCCESSFUL;
        m_engine = new CKzkSimDmaEngine(this, DebugManager(), m_registers);
        if (m_engine == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        // This is the device's own reference, given back in Release.
        m_engine->AddRef();
        if (!m_engine->AllocateLists())
            return STATUS_INSUFFICIENT_RESOURCES;
        // The DPC has to be ready before the interrupt is connected, since Service queues it.
        KeInitializeDpc(&m_dpc, &CKzkDmaTestDevice::TransfersDpc, this);
        KIRQL level = static_cast<KIRQL>(recordB->interrupt.level);
        // An empty affinity mask names no processor to connect to, so it is replaced by 1, the
        // first processor.
        KAFFINITY affinity = recordB->interrupt.affinity != 0 ? recordB->interrupt.affinity : 1;
        NTSTATUS status = IoConnectInterrupt(&m_interrupt, &CKzkDmaTestDevice::Service, this, nullptr,
                                             recordB->interrupt.vector, level, level, LevelSensitive, TRUE, affinity,
                                             FALSE);
        if (!NT_SUCCESS(status))
            return status;
        ULONG sources = KZSIM_INT_MASTER_ENABLE;
        for (ULONG channel = 0; channel < kKzkDmaTestChannels; ++channel)
            sources |= KZSIM_INT_DMA_DONE(channel) | KZSIM_INT_DMA_ERROR(channel);
        // The board may raise interrupts from here on, when both the service routine and the
        // engine exist.
        WriteRegister(KZSIM_REG_INT_ENABLE, sources);
        return STATUS_SUCCESS;
    }

    NTSTATUS StopHardware() override
    {
        Release();
        return STATUS_SUCCESS;
    }

    NTSTATUS InvokeHandler(KzkIoctlHandler handler, CKzkIoctlRequest* request) override
    {
        return (this->*handler)(request);
    }

    NTSTATUS Create(PIRP irp) override
    {
        CountOpen(IoGetRequestorProcess(irp), 1);
        return CKzkDevice::Create(irp);
    }

    // Only the last close of a process cancels anything. With two handles open, the first close
    // brings the count to 1 and the second to 0, and that one cancels.
    NTSTATUS Close(PIRP irp) override
    {
        PEPROCESS process = IoGetRequestorProcess(irp);
        // The process's last handle is gone: its requests go, without taking a running
        // transfer off the engine.
        if (CountOpen(process, -1) == 0 && m_engine != nullptr) {
            m_engine->CancelPendingOf(process);
            m_engine->CancelQueuedOf(process);
        }
        return CKzkDevice::Close(irp);
    }

    NTSTATUS OnSubmit(CKzkIoctlRequest* request)
    {
        if (m_engine == nullptr)
            return STATUS_DEVICE_NOT_READY;
        SKzkDmaTestSubmit submit;
        std::memcpy(&submit, request->inputBuffer, sizeof(submit));
        CKzkScatterGatherBufferWin* buffer = nullptr;
        // For the shared buffer the submitted address and length are ignored and the buffer made
        // by OnShared is used. Without one the request fails as an invalid buffer.
        if (submit.source == keKzkDmaSharedBuffer)
            buffer = m_shared != nullptr ? m_sg->CreateBufferFromMemory(m_shared) : nullptr;
        else
            buffer = m_sg->CreateBuffer(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(submit.address)),
                                        submit.length, UserMode);
        if (buffer == nullptr)
            return STATUS_INVALID_USER_BUFFER;
        ULONG id = 0;
        {
            // The id is taken and its record set to queued in one locked step, so two submits
            // cannot share an id. The record must be there before Submit, as the transfer may
            // complete before that call returns. Ids run from 1 to kKzkDmaTestMaxTransfers - 1 and
            // are not reused; 0 means none was left.
            CKzkLockGuard guard(m_recordLock);
            id = m_nextId;
            if (id >= kKzkDmaTestMaxTransfers) {
                id = 0;
            } else {
                ++m_nextId;
                m_records[id] = STransferRecord{keKzkDmaQueued, STATUS_PENDING, 0, 0};
            }
        }
        auto* transfer = id != 0 ? new CKzkDmaTestRequest(id, buffer, submit.boardOffset, submit.toHost != 0) : nullptr;
        // Reached when the ids have run out or the allocation failed. No request owns the buffer
        // yet, so it is deleted here.
        if (transfer == nullptr) {
            m_sg->DeleteBuffer(buffer);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        // This reference keeps the request alive until CompleteTransfer drops it.
        transfer->AddRef();
        transfer->SetReady();
        NTSTATUS status = m_engine->Submit(transfer);
        // Only a request the manager did not take is completed here. For any other status the
        // client gets its id and learns the outcome through OnQuery. The request may already be
        // gone by then, so only the local id is used below.
        if (status == kKzkStatusNotQueued) {
            CompleteTransfer(transfer, status);
            return status;
        }
        *static_cast<ULONG*>(request->outputBuffer) = id;
        *request->bytesReturned = sizeof(ULONG);
        return STATUS_SUCCESS;
    }

    NTSTATUS OnQuery(CKzkIoctlRequest* request)
    {
        auto* query = static_cast<SKzkDmaTestQuery*>(request->outputBuffer);
        // The id arrives in the same buffer that takes the answer, so it is saved before the
        // fields are filled in.
        ULONG id = query->id;
        CKzkLockGuard guard(m_recordLock);
        // Ids below m_nextId have had their record set by OnSubmit; 0 is never handed out.
        if (id == 0 || id >= m_nextId)
            return STATUS_INVALID_PARAMETER;
        query->state = m_records[id].state;
        query->status = static_cast<ULONG>(m_records[id].status);
        query->elements = m_records[id].elements;
        query->listWords = m_records[id].listWords;
        *request->bytesReturned = sizeof(SKzkDmaTestQuery);
        return STATUS_SUCCESS;
    }

    // The channels' done and error sources: cleared here, the manager hears in the DPC.
    static BOOLEAN Service(PKINTERRUPT, PVOID context)
    {
        auto* self = static_cast<CKzkDmaTestDevice*>(context);
        ULONG pending = self->ReadRegister(KZSIM_REG_INT_STATUS) & 0xFFu;
        // The interrupt is connected as shareable, so FALSE tells the system that this device did
        // not raise it and other handlers get their turn.
        if (pending == 0)
            return FALSE;
        // Writing the pending bits back clears them. The interrupt is level sensitive, so a source
        // left set would raise it again as soon as this routine returns.
        self->WriteRegister(KZSIM_REG_INT_STATUS, pending);
        // Queuing a DPC that is already queued has no effect. One run can serve several
        // interrupts, because GetDoneCount looks at the channels' state and does not count
        // interrupts.
        KeInsertQueueDpc(&self->m_dpc, nullptr, nullptr);
        return TRUE;
    }

    static void TransfersDpc(PKDPC, PVOID context, PVOID, PVOID)
    {
        auto* self = static_cast<CKzkDmaTestDevice*>(context);
        if (self->m_engine != nullptr)
            self->m_engine->Sink()->OnTransfersDone(0);
    }

    NTSTATUS OnShared(CKzkIoctlRequest* request)
    {
        ULONG length = *static_cast<ULONG*>(request->inputBuffer);
        // A device has one shared buffer at most, between 1 byte and 0x100000 bytes (1 MB) long.
        if (m_shared != nullptr || length == 0 || length > 0x100000)
            return STATUS_INVALID_PARAMETER;
        PHYSICAL_ADDRESS highest;
        highest.QuadPart = 0xFFFFFFFFll;
        m_sharedMemory = MmAllocateContiguousMemory(length, highest);
        if (m_sharedMemory == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        m_shared = new CKzkSystemBuffer(m_sharedMemory, length);
        PVOID view = m_shared != nullptr ? m_shared->MapToCaller(1) : nullptr;
        if (view == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        *static_cast<ULONGLONG*>(request->outputBuffer) = reinterpret_cast<ULONG_PTR>(view);
        *request->bytesReturned = sizeof(ULONGLONG);
        return STATUS_SUCCESS;
    }

    // Towards the client: the transfer's list and pages go, its record says how it ended.
    void CompleteTransfer(CKzkDmaTestRequest* transfer, NTSTATUS status)
    {
        if (transfer->m_buffer != nullptr) {
            transfer->m_buffer->ReleaseList();
            m_sg->DeleteBuffer(transfer->m_buffer);
            transfer->m_buffer = nullptr;
        }
        // A hardware error replaces success only. If the manager reports success but the channel
        // had its error bit set, the record gets STATUS_IO_DEVICE_ERROR; a failure reported by the
        // manager stays as it is.
        if (NT_SUCCESS(status) && !NT_SUCCESS(transfer->m_hardwareStatus))
            status = transfer->m_hardwareStatus;
        {
            CKzkLockGuard guard(m_recordLock);
            m_records[transfer->m_id].state = keKzkDmaDone;
            m_records[transfer->m_id].status = status;
        }
        // Drops the reference taken in OnSubmit. It comes last because the request may be deleted
        // here.
        transfer->Release();
    }

    void RecordList(ULONG id, ULONG elements, ULONG words)
    {
        CKzkLockGuard guard(m_recordLock);
        m_records[id].elements = elements;
        m_records[id].listWords = words;
    }

private:
    // Adds the change to the process's open count and returns the new count, claiming a free entry
    // on a first open. Opens and closes of +1, +1, -1, -1 return 1, 2, 1, 0, and the 0 frees the
    // entry. A process without an entry also gets 0, as does one that finds all eight taken.
    ULONG CountOpen(PEPROCESS process, LONG change)
    {
        CKzkLockGuard guard(m_openLock);
        SProcessOpens* entry = nullptr;
        // The count is checked too, since a freed entry keeps its old process pointer.
        for (SProcessOpens& opens : m_opens)
            if (opens.count != 0 && opens.process == process)
                entry = &opens;
        if (entry == nullptr && change > 0) {
            for (SProcessOpens& opens : m_opens)
                if (opens.count == 0 && entry == nullptr)
                    entry = &opens;
            if (entry == nullptr)
                return 0;
            entry->process = process;
        }
        if (entry == nullptr)
            return 0;
        entry->count = static_cast<ULONG>(static_cast<LONG>(entry->count) + change);
        return entry->count;
    }

    ULONG ReadRegister(ULONG offset)
    {
        return READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(m_registers + offset));
    }
    void WriteRegister(ULONG offset, ULONG value)
    {
        WRITE_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(m_registers + offset), value);
    }

    // Takes the device down from the interrupt inwards. The registers are unmapped last because
    // turning off the interrupt sources and halting the channels both write to them.
    void Release()
    {
        if (m_interrupt != nullptr) {
            // The board is silenced before the service routine is disconnected, so it does not go
            // on raising an interrupt this driver no longer handles.
            WriteRegister(KZSIM_REG_INT_ENABLE, 0);
            IoDisconnectInterrupt(m_interrupt);
            m_interrupt = nullptr;
            KeRemoveQueueDpc(&m_dpc);
        }
        if (m_engine != nullptr) {
            // The channels are stopped before their lists are freed, as a running channel could
            // still be reading its descriptors.
            m_engine->Halt();
            m_engine->FreeLists();
            // The last reference cancels what is left, the engine being stopped.
            m_engine->Release();
            m_engine = nullptr;
        }
        // The buffer object goes before the memory it was built on, and both go after the engine,
        // whose remaining transfers may still use them.
        delete m_shared;
        m_shared = nullptr;
        if (m_sharedMemory != nullptr)
            MmFreeContiguousMemory(m_sharedMemory);
        m_sharedMemory = nullptr;
        // Must outlive the engine: transfers cancelled by the engine's last release pass through
        // CompleteTransfer, which deletes their buffers through m_sg.
        delete m_sg;
        m_sg = nullptr;
        if (m_registers != nullptr)
            MmUnmapIoSpace(m_registers, m_registerLength);
        m_registers = nullptr;
    }

    PUCHAR m_registers = nullptr;
    ULONG m_registerLength = 0;
    PKINTERRUPT m_interrupt = nullptr;
    KDPC m_dpc;
    ULONG m_mapRegisters = 0;
    CKzkAdapterSgManager* m_sg = nullptr;
    CKzkSimDmaEngine* m_engine = nullptr;
    PVOID m_sharedMemory = nullptr;
    CKzkSystemBuffer* m_shared = nullptr;
    // A spin lock, because completion can reach the records from the DPC, where waiting is not
    // allowed.
    CKzkLock m_recordLock;
    STransferRecord m_records[kKzkDmaTestMaxTransfers] = {};
    ULONG m_nextId = 1;
    CKzkLock m_openLock;
    SProcessOpens m_opens[8] = {};
};

// Defined after the device class because it calls into it. The request may be gone once
// CompleteTransfer returns, so only the status is used afterwards.
NTSTATUS CKzkSimDmaEngine::CompleteRequest(CKzkProcessRequest* base, NTSTATUS status, ULONG)
{
    m_device->CompleteTransfer(static_cast<CKzkDmaTestRequest*>(base), status);
    return status;
}

void CKzkSimDmaEngine::RecordList(CKzkDmaTestRequest* request, ULONG elements, ULONG words)
{
    m_device->RecordList(request->m_id, elements, words);
}

using CKzkDmaTestDriver = TKzkTableTestDriver<CKzkDmaTestDevice>;

} // namespace

KZK_DEFINE_DRIVER(CKzkDmaTestDriver, "DmaTest", "KzkDmaTest")

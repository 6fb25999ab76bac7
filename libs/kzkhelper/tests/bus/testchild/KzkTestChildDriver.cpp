// The child function driver of the test bus: a child-kind framework device on each child
// the bus reports, which keeps the private data block its bus handed over at start and
// asks the bus for its services on request.
#include <cstdio>
#include <cstring>

#include "KzkHelper.h"
#include "KzkInterruptServer.h"
#include "KzkMemoryBuffer.h"
#include "KzkOnBoardMemory.h"
#include "KzkTestBusService.h"

namespace {

// The driver's interrupt handler: counts the calls of each kind.
class CKzkTestChildHandler : public TKzkInterfaceObject<IKzkInterruptHandler> {
public:
    // Counters change through interlocked operations, so calls that overlap on different
    // processors lose no count.
    NTSTATUS OnServiceEvent(ULONGLONG source, ULONG events) override
    {
        InterlockedIncrement(&m_service);
        Record(source, events);
        return STATUS_SUCCESS;
    }
    NTSTATUS OnDeferredEvent(ULONGLONG source, ULONG events) override
    {
        InterlockedIncrement(&m_deferred);
        Record(source, events);
        return STATUS_SUCCESS;
    }
    // Leaves counts->status alone, so OnInterrupt can set it before calling this.
    void Fill(SKzkTestChildInterruptCounts* counts) const
    {
        counts->serviceEvents = static_cast<ULONG>(m_service);
        counts->deferredEvents = static_cast<ULONG>(m_deferred);
        counts->lastEvents = static_cast<ULONG>(m_lastEvents);
        counts->lastSource = static_cast<ULONG>(m_lastSource);
    }

private:
    // The two values are exchanged separately, so they form a pair only while no other event is
    // being recorded. The source is cut to its low 32 bits.
    void Record(ULONGLONG source, ULONG events)
    {
        InterlockedExchange(&m_lastEvents, static_cast<LONG>(events));
        InterlockedExchange(&m_lastSource, static_cast<LONG>(source));
    }

    // Signed because the interlocked functions work on LONG; Fill converts to ULONG. Nothing
    // resets the counts, so they run for the life of the device object.
    volatile LONG m_service = 0;
    volatile LONG m_deferred = 0;
    volatile LONG m_lastEvents = 0;
    volatile LONG m_lastSource = 0;
};

// Each request handler fetches the bus service it needs, uses it and releases it again, so no
// service reference is held between requests. What lasts is the copy of the private data and the
// list of handler registrations.
class CKzkTestChildFunction : public CKzkDevice {
public:
    explicit CKzkTestChildFunction(CKzkDebugManager* manager) : CKzkDevice(manager, "TestChild", keKzkDeviceChild)
    {
        std::memset(&m_data, 0, sizeof(m_data));
    }

    NTSTATUS QueryStop() override { return STATUS_SUCCESS; }
    NTSTATUS QueryRemove() override { return STATUS_SUCCESS; }
    NTSTATUS OnPowerChange(bool, ULONG*) override { return STATUS_SUCCESS; }

    NTSTATUS StartHardware(SKzkResourceRecordA* recordA, SKzkResourceRecordB*) override
    {
        // Cleared on every start, so a restart without a block does not show the data of the
        // previous one.
        std::memset(&m_data, 0, sizeof(m_data));
        if (recordA->descriptionAddress == 0)
            return STATUS_SUCCESS;
        // Keeps the full length the bus reported, while the copy is capped at the size of the
        // local block. A size larger than the block therefore shows that the data was cut.
        m_data.size = recordA->descriptionLength;
        ULONG copied = m_data.size < sizeof(m_data.block) ? m_data.size : sizeof(m_data.block);
        // The address is used directly as a kernel pointer. Copying now means later requests need
        // not touch the bus's block.
        std::memcpy(&m_data.block, reinterpret_cast<const void*>(static_cast<ULONG_PTR>(recordA->descriptionAddress)),
                    copied);
        return STATUS_SUCCESS;
    }

    NTSTATUS StopHardware() override
    {
        // A handler still registered leaves the bus's server before this device goes.
        for (ULONG i = 0; i < kRegistrations; ++i) {
            // Kind 0 marks a free slot. ChangeHandler empties the matching slots itself, so a pair
            // recorded twice is unregistered once.
            if (m_registered[i].kind != 0)
                ChangeHandler(kKzkTestInterruptUnregister, m_registered[i].source, m_registered[i].kind);
        }
        char text[40];
        // The fixed text takes 15 characters and a 32-bit number at most 10, so with the
        // terminator 26 of the 40 bytes are used. Without a private block the index prints as 0.
        std::snprintf(text, sizeof(text), "TestChild Stop %u", static_cast<unsigned>(m_data.block.childIndex));
        KzkLogDriverEvent(KzkDriverObject(), text);
        return STATUS_SUCCESS;
    }

    NTSTATUS InvokeHandler(KzkIoctlHandler handler, CKzkIoctlRequest* request) override
    {
        // The handlers in the request table are member pointers, so they need a device object to
        // be called on.
        return (this->*handler)(request);
    }

    NTSTATUS OnPrivateData(CKzkIoctlRequest* request)
    {
        Reply(request, m_data);
        return STATUS_SUCCESS;
    }

    NTSTATUS OnQuery(CKzkIoctlRequest* request)
    {
        SKzkTestChildQuery query;
        std::memcpy(&query, request->inputBuffer, sizeof(query));
        // The request can ask for a GUID meant to be unknown, to test the refusal.
        GUID guid = KzkTestBusGuid(query.unknownGuid != 0 ? kKzkTestBusUnknownGuid : kKzkTestBusServiceGuid);
        IKzkInterface* object = nullptr;
        SKzkTestChildAnswer answer = {0, 0};
        // A service that is not found is no error for the request: it succeeds with obtained and
        // value both 0.
        if (GetPeerInterface(guid, static_cast<USHORT>(query.version), &object, query.instance, false) &&
            object != nullptr) {
            answer.obtained = 1;
            // Value is read before Release, since the object may be used only while the reference
            // is held.
            answer.value = static_cast<IKzkTestBusService*>(object)->Value();
            object->Release();
        }
        Reply(request, answer);
        return STATUS_SUCCESS;
    }

    NTSTATUS OnMemoryWrite(CKzkIoctlRequest* request)
    {
        SKzkTestChildMemoryWrite write;
        std::memcpy(&write, request->inputBuffer, sizeof(write));
        IKzkInterface* object = BusService(kKzkTestOnBoardMemoryGuid, kKzkTestOnBoardMemoryVersion);
        if (object == nullptr)
            return STATUS_NOT_FOUND;
        PVOID memory = nullptr;
        ULONG size = 0;
        NTSTATUS status = static_cast<IKzkOnBoardMemory*>(object)->GetOnBoardMemory(&memory, &size);
        // Casts back to the exact type the board stored in Initialize; another type here would
        // misread the pointer.
        auto* window = static_cast<CKzkMemoryBuffer*>(memory);
        auto* base = window != nullptr ? static_cast<UCHAR*>(window->GetSystemAddress()) : nullptr;
        // The offset is compared with the size first, so the subtraction cannot wrap below zero.
        // In a window of 4096 bytes, offset 4092 is accepted, while 4093 leaves 3 bytes and is
        // refused.
        if (NT_SUCCESS(status) && (base == nullptr || write.offset > size || size - write.offset < sizeof(ULONG)))
            status = STATUS_INVALID_PARAMETER;
        if (NT_SUCCESS(status)) {
            // A byte copy allows an offset that is not a multiple of 4.
            std::memcpy(base + write.offset, &write.value, sizeof(write.value));
            // The answer is the size of the window, not the value written, and is sent only on
            // success.
            Reply(request, size);
        }
        // Reached on success and failure alike, so the reference is dropped either way.
        object->Release();
        return status;
    }

    NTSTATUS OnClock(CKzkIoctlRequest* request)
    {
        ULONG value = 0;
        std::memcpy(&value, request->inputBuffer, sizeof(value));
        IKzkInterface* object = BusService(kKzkTestClockGuid, kKzkTestClockVersion);
        if (object == nullptr)
            return STATUS_NOT_FOUND;
        auto* clock = static_cast<IKzkClockService*>(object);
        SKzkTestChildClock answer = {0, 0};
        // The counter is read before the load, so the answer shows the clock as it stood before
        // this request changed it.
        NTSTATUS status = clock->ReadClock(&answer.counter);
        // The load runs even if the read failed. Its status travels inside the answer, while the
        // read's status becomes the result of the request.
        answer.loadStatus = clock->LoadClock(value);
        object->Release();
        Reply(request, answer);
        return status;
    }

    NTSTATUS OnInterrupt(CKzkIoctlRequest* request)
    {
        SKzkTestChildInterrupt command;
        std::memcpy(&command, request->inputBuffer, sizeof(command));
        SKzkTestChildInterruptCounts counts = {};
        // A request for the counts alone changes no registration, and its status stays 0 from the
        // initializer.
        if (command.operation != kKzkTestInterruptCounts)
            counts.status = ChangeHandler(command.operation, command.source, command.kind);
        m_handler.Fill(&counts);
        Reply(request, counts);
        // The request succeeds even when the registration failed; the caller has to look at
        // counts.status.
        return STATUS_SUCCESS;
    }

private:
    static constexpr ULONG kRegistrations = 4;

    // The answer record of a request.
    template <typename TRecord>
    static void Reply(CKzkIoctlRequest* request, const TRecord& record)
    {
        // Copies without checking the room, so a record must fit the output size listed for its
        // request in CreateDevice.
        std::memcpy(request->outputBuffer, &record, sizeof(record));
        *request->bytesReturned = sizeof(record);
    }

    // A referenced bus service of the first instance, or null when the bus has none.
    IKzkInterface* BusService(const SKzkTestBusGuid& guid, USHORT version)
    {
        // The caller takes over the reference and must release it, as each user in this class
        // does.
        IKzkInterface* object = nullptr;
        if (!GetPeerInterface(KzkTestBusGuid(guid), version, &object, 0, false))
            return nullptr;
        return object;
    }
    struct SRegistration {
        ULONG source;
        ULONG kind;
    };

    // Registers or removes the handler with the bus's interrupt server, and keeps account.
    NTSTATUS ChangeHandler(ULONG operation, ULONG source, ULONG kind)
    {
        // The server is looked up anew for each change. If it is not found, the recorded slots
        // stay as they are.
        IKzkInterface* object = BusService(kKzkTestInterruptServerGuid, kKzkTestInterruptServerVersion);
        if (object == nullptr)
            return STATUS_NOT_FOUND;
        auto* server = static_cast<IKzkBusInterruptServer*>(object);
        NTSTATUS status;
        // Every operation other than register is handled as unregister.
        if (operation == kKzkTestInterruptRegister) {
            status = server->RegisterHandler(source, &m_handler, kind, nullptr);
            // Only a successful registration is recorded, in the first free slot, so that
            // StopHardware can undo it.
            for (ULONG i = 0; NT_SUCCESS(status) && i < kRegistrations; ++i) {
                if (m_registered[i].kind == 0) {
                    m_registered[i] = {source, kind};
                    break;
                }
            }
        } else {
            status = server->UnregisterHandler(source, &m_handler, kind);
            // The slots are emptied whatever status the server returned, and every slot with the
            // same source and kind is cleared.
            for (ULONG i = 0; i < kRegistrations; ++i) {
                if (m_registered[i].source == source && m_registered[i].kind == kind)
                    m_registered[i] = {0, 0};
            }
        }
        object->Release();
        return status;
    }

    SKzkTestChildData m_data;
    // The server is given the address of this member, so registrations must end before the device
    // object is deleted.
    CKzkTestChildHandler m_handler;
    SRegistration m_registered[kRegistrations] = {};
};

class CKzkTestChildDriver : public CKzkDriverBase {
public:
    CKzkTestChildDriver(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath)
        : CKzkDriverBase(driverObject, registryPath)
    {
    }

    CKzkDevice* CreateDevice(CKzkDebugManager* deviceManager, CKzkDebugSection*, PDRIVER_OBJECT driverObject,
                             PDEVICE_OBJECT physicalDevice) override
    {
        auto* device = new CKzkTestChildFunction(deviceManager);
        if (device == nullptr)
            return nullptr;
        // Each entry ties a request code to its handler, input size and output size. The handlers
        // check no lengths themselves, so these sizes must match the records they copy.
        const CKzkIoctlEntry table[] = {
            KzkIoctlEntry(kKzkTestChildPrivateData, &CKzkTestChildFunction::OnPrivateData, 0,
                          sizeof(SKzkTestChildData)),
            KzkIoctlEntry(kKzkTestChildQuery, &CKzkTestChildFunction::OnQuery, sizeof(SKzkTestChildQuery),
                          sizeof(SKzkTestChildAnswer)),
            KzkIoctlEntry(kKzkTestChildMemoryWrite, &CKzkTestChildFunction::OnMemoryWrite,
                          sizeof(SKzkTestChildMemoryWrite), sizeof(ULONG)),
            KzkIoctlEntry(kKzkTestChildClock, &CKzkTestChildFunction::OnClock, sizeof(ULONG),
                          sizeof(SKzkTestChildClock)),
            KzkIoctlEntry(kKzkTestChildInterrupt, &CKzkTestChildFunction::OnInterrupt, sizeof(SKzkTestChildInterrupt),
                          sizeof(SKzkTestChildInterruptCounts)),
        };
        // A device that could not be added is deleted here, and the caller sees the same null as
        // for a failed allocation.
        if (!NT_SUCCESS(device->AddDevice(driverObject, physicalDevice, table, sizeof(table) / sizeof(table[0]),
                                          nullptr, 0))) {
            delete device;
            return nullptr;
        }
        return device;
    }
};

} // namespace

KZK_DEFINE_DRIVER(CKzkTestChildDriver, "kzkTChild", "kzkTChild")

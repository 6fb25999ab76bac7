// The test driver's device: hooks that record what the framework asked of them, and
// handlers that show what reached them.
#include "KzkTestDevice.h"

namespace {

// Names of this driver's device debug managers end with a running count.
volatile LONG g_deviceCount = 0;

} // namespace

// Sets up a device from its configuration before AddDevice has run. The debug manager is named
// here, so lines printed later, such as those of StartHardware, come from a manager that already
// has its number.
CKzkTestDevice::CKzkTestDevice(CKzkDebugManager* manager, const SKzkTestConfig& config)
    : CKzkDevice(manager, config.label, config.kind), m_config(config), m_service(config.publishInstance),
      m_container(manager, this)
{
    // Static, so the address handed to the container stays valid after the constructor returns.
    static const GUID service = KzkTestServiceGuid();
    if (config.role == 3)
        m_container.AddInterface(&service, config.wantVersion, true);
    CKzkFixedString<kKzkDebugNameLength> name(KZK_TEST_MANAGER_PREFIX);
    name.AppendNumber(InterlockedIncrement(&g_deviceCount));
    manager->SetName(name.GetBuffer());
    // OnState may read these records before StartHardware has filled them; zeroed, they count as
    // no memory ranges.
    std::memset(&m_startA, 0, sizeof(m_startA));
    std::memset(&m_startB, 0, sizeof(m_startB));
}

CKzkTestDevice::~CKzkTestDevice()
{
    // The count goes down again, so a device added after all earlier ones are gone is numbered 1
    // once more.
    InterlockedDecrement(&g_deviceCount);
}

// Returns false only when the key can't be opened, and then the defaults of SKzkTestConfig stand:
// role 0, version 2, label "KzkTest".
bool CKzkTestDevice::ReadConfig(PDEVICE_OBJECT pdo, SKzkTestConfig* config)
{
    CKzkRegistryValues values;
    if (!values.Open(pdo, nullptr))
        return false;
    values.ReadDword("TestRole", &config->role);
    values.ReadDword("Kind", &config->kind);
    values.ReadDword("PublishVersion", &config->publishVersion);
    values.ReadDword("PublishInstance", &config->publishInstance);
    values.ReadDword("WantVersion", &config->wantVersion);
    values.ReadDword("BusyWhileOpen", &config->busyWhileOpen);
    values.ReadDword("FailStart", &config->failStart);
    values.ReadDword("Serve32", &config->serve32);
    values.ReadDword("AlsoRequireMissing", &config->alsoMissing);
    // Read into a local buffer first, so the default label stays in place when the read fails.
    char label[33];
    if (values.ReadString("DeviceLabel", label, 32))
        CKzkStringBuffer(config->label, sizeof(config->label)).Assign(label);
    return true;
}

// The minimum sizes, input then output, matter to the handlers: OnNeither, OnState and OnPrint
// copy whole records without looking at the lengths. A handler that touches more bytes needs a
// larger minimum here. kKzkTestUnknown has no row because OnState asks for the sizes of a code
// that isn't listed.
const CKzkIoctlEntry* CKzkTestDevice::Table(ULONG* count)
{
    static const CKzkIoctlEntry table[] = {
        KzkIoctlEntry(kKzkTestEcho, &CKzkTestDevice::OnEcho, 8, 8),
        KzkIoctlEntry(kKzkTestNeither, &CKzkTestDevice::OnNeither, 8, sizeof(SKzkTestNeitherAnswer)),
        KzkIoctlEntry(kKzkTestDirect, &CKzkTestDevice::OnDirect, 0, 0),
        KzkIoctlEntry(kKzkTestDuplicate, &CKzkTestDevice::OnDuplicateFirst, 0, 4),
        KzkIoctlEntry(kKzkTestDuplicate, &CKzkTestDevice::OnDuplicateSecond, 0, 4),
        KzkIoctlEntry(kKzkTestState, &CKzkTestDevice::OnState, 0, sizeof(SKzkTestState)),
        KzkIoctlEntry(kKzkTestSerial, &CKzkTestDevice::OnSerial, 0, 4),
        KzkIoctlEntry(kKzkTestPeerCall, &CKzkTestDevice::OnPeerCall, 0, sizeof(SKzkTestPeerAnswer)),
        KzkIoctlEntry(kKzkTestOverclaim, &CKzkTestDevice::OnOverclaim, 0, 4),
        KzkIoctlEntry(kKzkTestLogLong, &CKzkTestDevice::OnLogLong, 0, 0),
        KzkIoctlEntry(kKzkTestPrint, &CKzkTestDevice::OnPrint, sizeof(SKzkTestPrint), 0),
    };
    *count = sizeof(table) / sizeof(table[0]);
    return table;
}

NTSTATUS CKzkTestDevice::QueryRemove()
{
    // Counted before the decision, so OnState also reports the queries that were refused.
    ++m_queryRemoveCalls;
    if (m_config.busyWhileOpen && OpenCount() > 0)
        return STATUS_DEVICE_BUSY;
    return STATUS_SUCCESS;
}

NTSTATUS CKzkTestDevice::OnPowerChange(bool isD0, ULONG*)
{
    if (isD0)
        ++m_powerUps;
    else
        ++m_powerDowns;
    return STATUS_SUCCESS;
}

NTSTATUS CKzkTestDevice::StartHardware(SKzkResourceRecordA* recordA, SKzkResourceRecordB* recordB)
{
    Debug().Print(1, "StartHardware");
    // Copied by value for OnState, and before failStart is looked at, so a start made to fail has
    // still recorded its resources.
    m_startA = *recordA;
    m_startB = *recordB;
    return m_config.failStart ? STATUS_DEVICE_CONFIGURATION_ERROR : STATUS_SUCCESS;
}

NTSTATUS CKzkTestDevice::StopHardware()
{
    Debug().Print(1, "StopHardware");
    return STATUS_SUCCESS;
}

bool CKzkTestDevice::RegisterInterfaces()
{
    // Having nothing to register counts as success; false would report a failure for every role
    // but the publisher.
    if (m_config.role != 1)
        return true;
    // The published object is a member, so it lives exactly as long as the device. The version is
    // cut to 16 bits: 0x10002 would be registered as 2.
    return RegisterInterface(KzkTestServiceGuid(), static_cast<USHORT>(m_config.publishVersion), &m_service, this,
                             m_config.publishInstance);
}

// Role 3 goes through the container, role 2 asks for the peer directly and keeps it in m_peer, and
// the other roles succeed with nothing to acquire.
bool CKzkTestDevice::AcquireInterfaces()
{
    Debug().Print(1, "AcquireInterfaces");
    if (m_config.role == 3)
        return m_container.AcquireInterfaces(this, true);
    if (m_config.role != 2)
        return true;
    IKzkInterface* object = nullptr;
    if (!GetPeerInterface(KzkTestServiceGuid(), static_cast<USHORT>(m_config.wantVersion), &object, 0, true))
        return false;
    // The cast is unchecked and relies on every publisher of this GUID offering an
    // IKzkTestService. The pointer is held until ReleaseInterfaces gives it back.
    m_peer = static_cast<IKzkTestService*>(object);
    return true;
}

bool CKzkTestDevice::ReleaseInterfaces()
{
    Debug().Print(1, "ReleaseInterfaces");
    m_container.ReleaseInterfaces();
    // Clearing the pointer after Release keeps a second call from releasing twice, and makes
    // OnPeerCall and OnState see that the peer is gone.
    if (m_peer != nullptr) {
        m_peer->Release();
        m_peer = nullptr;
    }
    return true;
}

NTSTATUS CKzkTestDevice::OnOpen(ULONG callerKind)
{
    // Stored before the base class decides, so the caller kind of a refused open is recorded too.
    m_lastCallerKind = callerKind;
    return CKzkDevice::OnOpen(callerKind);
}

NTSTATUS CKzkTestDevice::InvokeHandler(KzkIoctlHandler handler, CKzkIoctlRequest* request)
{
    return (this->*handler)(request);
}

NTSTATUS CKzkTestDevice::InvokeHandler32(KzkIoctlHandler handler, CKzkIoctlRequest* request, ULONG code)
{
    // With serve32 set, the same handlers run without conversion: the shared records hold
    // fixed-width integers and characters but no pointers. Otherwise the base class decides the
    // answer.
    if (!m_config.serve32)
        return CKzkDevice::InvokeHandler32(handler, request, code);
    return (this->*handler)(request);
}

NTSTATUS CKzkTestDevice::OnEcho(CKzkIoctlRequest* request)
{
    // The shorter length wins: 12 bytes in and 8 out echo 8 bytes.
    ULONG count = request->inputLength < request->outputLength ? request->inputLength : request->outputLength;
    // A buffered request uses one system buffer for input and output, so the two may be the same
    // memory; memmove allows that where memcpy doesn't.
    std::memmove(request->outputBuffer, request->inputBuffer, count);
    *request->bytesReturned = count;
    return STATUS_SUCCESS;
}

// Sum and product wrap at 32 bits. The two flags tell the caller whether the handler was given
// kernel addresses, which for this transfer method isn't a matter of course. The answer is built
// locally and copied last, so writing the output can't disturb the input words.
NTSTATUS CKzkTestDevice::OnNeither(CKzkIoctlRequest* request)
{
    ULONG words[2];
    std::memcpy(words, request->inputBuffer, sizeof(words));
    SKzkTestNeitherAnswer answer;
    answer.sum = words[0] + words[1];
    answer.product = words[0] * words[1];
    answer.inputInKernel = KzWdmIsKernelAddress(request->inputBuffer, request->inputLength) ? 1 : 0;
    answer.outputInKernel = KzWdmIsKernelAddress(request->outputBuffer, request->outputLength) ? 1 : 0;
    std::memcpy(request->outputBuffer, &answer, sizeof(answer));
    *request->bytesReturned = sizeof(answer);
    return STATUS_SUCCESS;
}

// Leaves the request untouched, so a caller that gets success learns only that the handler ran.
NTSTATUS CKzkTestDevice::OnDirect(CKzkIoctlRequest*)
{
    return STATUS_SUCCESS;
}

// Two rows share one control code; the value 1 or 2 tells the caller which of them was chosen.
NTSTATUS CKzkTestDevice::OnDuplicateFirst(CKzkIoctlRequest* request)
{
    *static_cast<ULONG*>(request->outputBuffer) = 1;
    *request->bytesReturned = 4;
    return STATUS_SUCCESS;
}

NTSTATUS CKzkTestDevice::OnDuplicateSecond(CKzkIoctlRequest* request)
{
    *static_cast<ULONG*>(request->outputBuffer) = 2;
    *request->bytesReturned = 4;
    return STATUS_SUCCESS;
}

NTSTATUS CKzkTestDevice::OnState(CKzkIoctlRequest* request)
{
    SKzkTestState state;
    // memoryRanges is summed up from zero, and containerValue stays 0 when the container yields no
    // interface.
    std::memset(&state, 0, sizeof(state));
    state.pnpState = PnpState();
    state.previousPnpState = PreviousPnpState();
    state.powerState = PowerState();
    state.openCount = OpenCount();
    state.stackIndex = StackIndex();
    state.boardNumber = BoardNumber();
    state.deviceNumber = DeviceNumber();
    state.ready = IsReady() ? 1 : 0;
    state.queryRemoveCalls = m_queryRemoveCalls;
    state.powerUps = m_powerUps;
    state.powerDowns = m_powerDowns;
    for (ULONG i = 0; i < 6; ++i)
        state.memoryRanges += m_startA.memoryLength[i] != 0 ? 1 : 0;
    state.memoryBase0 = m_startA.memoryBase[0];
    state.memoryLength0 = m_startA.memoryLength[0];
    state.portLength = m_startB.portLength;
    state.interruptVector = m_startB.interrupt.vector;
    state.lastCallerKind = m_lastCallerKind;
    state.hasPeer = m_peer != nullptr ? 1 : 0;
    state.kind = Kind();
    // Both calls are given the same two size fields, so the unknown code has to be asked first;
    // the echo sizes then end up in the answer.
    state.unknownSizesStatus = GetIoctlSizes(kKzkTestUnknown, &state.echoMinimumInput, &state.echoMinimumOutput);
    GetIoctlSizes(kKzkTestEcho, &state.echoMinimumInput, &state.echoMinimumOutput);
    if (IKzkInterface* object = m_container.QueryInterface(KzkTestServiceGuid())) {
        state.containerValue = static_cast<IKzkTestService*>(object)->GetValue();
        // The reference from QueryInterface is given back at once; only the value is kept.
        object->Release();
    }
    std::memcpy(request->outputBuffer, &state, sizeof(state));
    *request->bytesReturned = sizeof(state);
    return STATUS_SUCCESS;
}

// Answers the largest number of callers seen inside at once. Two overlapping calls can give 2,
// while serialized ones give 1. The maximum is never reset, so it covers the device's whole life.
NTSTATUS CKzkTestDevice::OnSerial(CKzkIoctlRequest* request)
{
    LONG inside = InterlockedIncrement(&m_inside);
    if (inside > m_mostInside)
        m_mostInside = inside;
    // Long enough for a second caller to arrive while this one is inside.
    for (int i = 0; i < 20; ++i)
        KzkStall(100);
    InterlockedDecrement(&m_inside);
    *static_cast<ULONG*>(request->outputBuffer) = static_cast<ULONG>(m_mostInside);
    *request->bytesReturned = 4;
    return STATUS_SUCCESS;
}

NTSTATUS CKzkTestDevice::OnPeerCall(CKzkIoctlRequest* request)
{
    // Only role 2 sets m_peer, so a container user gets STATUS_NOT_FOUND here as well.
    if (m_peer == nullptr)
        return STATUS_NOT_FOUND;
    // A publisher with instance 3 answers 0x5E41C003 and 3.
    SKzkTestPeerAnswer answer{m_peer->GetValue(), m_peer->GetInstance()};
    std::memcpy(request->outputBuffer, &answer, sizeof(answer));
    *request->bytesReturned = sizeof(answer);
    return STATUS_SUCCESS;
}

// Deliberately reports more than it wrote: for a 4-byte output, 4 bytes are filled and 4100
// claimed. The fill itself stays within the buffer.
NTSTATUS CKzkTestDevice::OnOverclaim(CKzkIoctlRequest* request)
{
    std::memset(request->outputBuffer, 0x5A, request->outputLength);
    *request->bytesReturned = request->outputLength + 4096;
    return STATUS_SUCCESS;
}

NTSTATUS CKzkTestDevice::OnLogLong(CKzkIoctlRequest*)
{
    char text[260];
    // The letter tells the two events apart, D from the device and R from the driver. The second
    // fill also stops at 259 characters, so the terminator stays.
    std::memset(text, 'D', 259);
    text[259] = 0;
    LogEvent(kKzkMessageWarning, text);
    std::memset(text, 'R', 259);
    KzkLogDriverEvent(KzkDriverObject(), text);
    return STATUS_SUCCESS;
}

NTSTATUS CKzkTestDevice::OnPrint(CKzkIoctlRequest* request)
{
    SKzkTestPrint print;
    std::memcpy(&print, request->inputBuffer, sizeof(print));
    // The text comes from the caller and may lack a terminator; the last of its 124 characters is
    // given up for one.
    print.text[sizeof(print.text) - 1] = 0;
    // Passed as an argument, so percent signs in the text are printed and not read as formats.
    Debug().Print(print.level, "%s", print.text);
    return STATUS_SUCCESS;
}

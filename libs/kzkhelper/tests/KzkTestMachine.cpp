/*
 * Carries a test through one simulated kernel: a private registry is set and the logs are emptied,
 * services and devices are gathered in m_config, and Boot hands that configuration over. From then
 * on devices are reached by instance path, either through an interface link, which Open turns into
 * a referenced file object, or through the top of the physical device's stack. PnP and control
 * requests alike are built around an event and a status block on the sender's stack, and both end
 * in CallAndWait. Services and devices have to be added before Boot, as nothing here passes
 * m_config on later.
 */
#include "KzkTestMachine.h"

#include <cstdlib>
#include <cstring>

GUID KzkTestGuid()
{
    GUID guid;
    // Copies raw bytes, so the constant need not be of type GUID but must hold at least
    // sizeof(GUID) bytes.
    std::memcpy(&guid, &kKzkTestServiceGuid, sizeof(guid));
    return guid;
}

GUID KzkFrameworkGuid()
{
    return {0xD3D9D109, 0x49DA, 0x4AEE, {0xB6, 0xDD, 0xF9, 0xF4, 0x8F, 0x23, 0x45, 0xF1}};
}

namespace {

// Sends a built request and waits for its event; its final status, and its Information when
// asked.
NTSTATUS CallAndWait(PDEVICE_OBJECT device, PIRP irp, KEVENT* event, const IO_STATUS_BLOCK& status,
                     ULONG_PTR* information)
{
    NTSTATUS result = IoCallDriver(device, irp);
    // STATUS_PENDING is not the outcome: the final status is in the status block once the event is
    // set. Returning earlier would also leave the request pointing at an event and a block whose
    // stack frame is gone.
    if (result == STATUS_PENDING) {
        KeWaitForSingleObject(event, Executive, KernelMode, FALSE, nullptr);
        result = status.Status;
    }
    if (information != nullptr)
        *information = status.Information;
    return result;
}

}  // namespace

std::u16string KzkTestUserPath(const std::u16string& link)
{
    std::u16string path = link;
    // Only the second character differs between the two forms; a path shorter than two characters
    // is returned as it is.
    if (path.size() > 1)
        path[1] = u'\\';
    return path;
}

NTSTATUS KzkTestPnpRequest(PDEVICE_OBJECT device, UCHAR minor, const std::function<void(PIO_STACK_LOCATION)>& fill,
                           ULONG_PTR* information, NTSTATUS initial, ULONG_PTR initialInformation)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK status{};
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, device, nullptr, 0, nullptr, &event, &status);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // A PnP request starts as STATUS_NOT_SUPPORTED by default because a driver that does not
    // handle it leaves the status alone, which lets the sender tell "nobody handled it" from
    // success.
    irp->IoStatus.Status = initial;
    irp->IoStatus.Information = initialInformation;
    // The next stack location is what the receiving driver sees as its current one. The fill runs
    // after the minor function is set, so it may change that as well.
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MinorFunction = minor;
    if (fill)
        fill(next);
    return CallAndWait(device, irp, &event, status, information);
}

void CKzkMachineTest::SetUp()
{
    // Has to come before Boot so that the machine starts on this test's own registry; the 1
    // replaces a value that an earlier test left in the environment.
    setenv("KZ_REGISTRY", m_dir.File("registry.db").c_str(), 1);
    KzEventLogClear();
    KzWdmDebugLogClear();
}

void CKzkMachineTest::TearDown()
{
    // A test may have failed before Boot or shut the machine down itself, so the shutdown depends
    // on the machine being up.
    if (KzMachineIsUp())
        KzMachineShutdown();
}

KzMachineService& CKzkMachineTest::AddService(const std::string& name, const char* module,
                                               std::vector<KzMachineValue> parameters)
{
    KzMachineService service;
    service.name = name;
    service.modulePath = module;
    service.parameters = std::move(parameters);
    m_config.services.push_back(service);
    // The reference is to the stored entry, not to the local one, so a test can still adjust it
    // before Boot. Adding another service may move the entries, so finish with the reference
    // first.
    return m_config.services.back();
}

KzMachineDevice& CKzkMachineTest::AddDevice(const std::string& path, const std::string& service,
                                             std::vector<KzMachineValue> values, bool start)
{
    KzMachineDevice device;
    device.instancePath = path;
    device.service = service;
    device.hardwareIds = {"ROOT\\KzkTest"};
    device.values = std::move(values);
    device.start = start;
    m_config.devices.push_back(device);
    return m_config.devices.back();
}

void CKzkMachineTest::Boot()
{
    // A failed assertion leaves only Boot, not the test that called it; callers that must stop
    // need ASSERT_NO_FATAL_FAILURE or a check of HasFatalFailure.
    ASSERT_EQ(KzMachineBoot(m_config), STATUS_SUCCESS);
    KzMachineWaitIdle();
}

std::vector<std::u16string> CKzkMachineTest::Links(const std::string& path, const GUID& guid)
{
    std::vector<std::u16string> links;
    PDEVICE_OBJECT pdo = KzMachineGetPhysicalDevice(path);
    if (pdo == nullptr)
        return links;
    PWSTR list = nullptr;
    if (!NT_SUCCESS(IoGetDeviceInterfaces(&guid, pdo, 0, &list)) || list == nullptr)
        return links;
    // The list is a run of terminated strings closed by an empty one. For "ab", "c" the steps are
    // 3 and 2 characters, and the loop then stands on the closing terminator; a list without links
    // starts there and gives nothing.
    for (PWSTR entry = list; *entry != 0; entry += std::char_traits<char16_t>::length(entry) + 1)
        links.emplace_back(entry);
    ExFreePool(list);
    return links;
}

std::u16string CKzkMachineTest::FrameworkLink(const std::string& path)
{
    std::vector<std::u16string> links = Links(path, KzkFrameworkGuid());
    return links.empty() ? std::u16string() : links.front();
}

NTSTATUS CKzkMachineTest::Open(const std::u16string& link, PFILE_OBJECT* file, PDEVICE_OBJECT* device)
{
    UNICODE_STRING name;
    name.Buffer = const_cast<PWSTR>(link.c_str());
    // The lengths of a UNICODE_STRING are in bytes without the terminator: 10 characters give 20.
    // The buffer is borrowed from the link, which must outlive the call.
    name.Length = static_cast<USHORT>(link.size() * sizeof(WCHAR));
    name.MaximumLength = name.Length;
    // Only the file object is referenced. The device pointer is good as long as that reference is
    // held, so callers release the file after their last request.
    return IoGetDeviceObjectPointer(&name, FILE_ALL_ACCESS, file, device);
}

NTSTATUS CKzkMachineTest::Ioctl(PDEVICE_OBJECT device, ULONG code, const void* input, ULONG inputLength,
                                void* output, ULONG outputLength, ULONG_PTR* information)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IO_STATUS_BLOCK status{};
    PIRP irp = IoBuildDeviceIoControlRequest(code, device, const_cast<void*>(input), inputLength, output,
                                             outputLength, FALSE, &event, &status);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    return CallAndWait(device, irp, &event, status, information);
}

NTSTATUS CKzkMachineTest::IoctlTop(const std::string& path, ULONG code, const void* input, ULONG inputLength,
                                   void* output, ULONG outputLength, ULONG_PTR* information)
{
    PDEVICE_OBJECT pdo = KzMachineGetPhysicalDevice(path);
    if (pdo == nullptr)
        return STATUS_NO_SUCH_DEVICE;
    // The reference keeps the top device object in place until the request has finished, and is
    // given back only then.
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    NTSTATUS status = Ioctl(top, code, input, inputLength, output, outputLength, information);
    ObDereferenceObject(top);
    return status;
}

NTSTATUS CKzkMachineTest::SendPnp(const std::string& path, UCHAR minor)
{
    PDEVICE_OBJECT pdo = KzMachineGetPhysicalDevice(path);
    if (pdo == nullptr)
        return STATUS_NO_SUCH_DEVICE;
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
    NTSTATUS result = KzkTestPnpRequest(top, minor, nullptr);
    ObDereferenceObject(top);
    return result;
}

bool CKzkMachineTest::State(const std::string& path, SKzkTestState* state)
{
    std::u16string link = FrameworkLink(path);
    if (link.empty())
        return false;
    PFILE_OBJECT file = nullptr;
    PDEVICE_OBJECT device = nullptr;
    if (!NT_SUCCESS(Open(link, &file, &device)))
        return false;
    NTSTATUS status = Ioctl(device, kKzkTestState, nullptr, 0, state, sizeof(*state));
    // Released after the request, since the file's reference is what holds the device. A failed
    // request releases it too before State returns false.
    ObDereferenceObject(file);
    return NT_SUCCESS(status);
}

std::string CKzkMachineTest::Narrow(const std::u16string& text)
{
    std::string narrow;
    // Works by UTF-16 unit, so a character outside the basic plane becomes two question marks.
    for (char16_t c : text)
        narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return narrow;
}

std::vector<KzEventLogEntry> CKzkMachineTest::Events(const std::string& text)
{
    std::vector<KzEventLogEntry> found;
    for (const KzEventLogEntry& entry : KzEventLogRead()) {
        if (!entry.strings.empty() && Narrow(entry.strings.front()).find(text) != std::string::npos)
            found.push_back(entry);
    }
    return found;
}

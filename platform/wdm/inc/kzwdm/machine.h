// The emulated machine: brings up the kernel with chosen drivers and devices, drives the
// devices' PnP and power lifecycle from outside, and shows what the kernel logged. Tests
// and programs use it; drivers never see it.
//
// A machine configuration is a small text file (or the same text in memory):
//
//     # comment
//     [service kzkTest]
//     module = /path/to/kzkTest.so        driver module exporting DriverEntry
//     ids = KZ\TestChild, KZ\Other        hardware IDs this service drives when a bus
//                                         reports a child with one of them
//     Parameters.KzkDebugMessageLevelsMask = dword:7
//
//     [device ROOT\KZTEST\0000]           a root-enumerated device, by instance path
//     service = kzkTest
//     hardware = ROOT\KzTest               hardware IDs, in order
//     compatible = KZ\Generic              compatible IDs, in order
//     description = Test device
//     board = KzSimTestBoard                a simulated board model (platform/sim) to put
//                                           behind the device; the kernel itself only keeps
//                                           the name
//     memory = 0xF0000000:0x1000            hardware resources of the start request
//     port = 0x300:8
//     interrupt = 11:11                     vector:level
//     start = no                            left added but not started at boot
//     BoardName = sz:Pemba1000IO            values of the device's "Device Parameters" key
//     BoardNumber = dword:1
//
// Values are "dword:<number>", "qword:<number>", "sz:<text>", "multi:<a>|<b>" or
// "binary:<hex bytes>"; numbers are decimal or 0x-prefixed. A service's "Parameters.<name>"
// values go to its "Parameters" key. Boot writes the service keys
// (\Registry\Machine\System\CurrentControlSet\Services\<name>) and the device instance
// keys (...\Enum\<instance>) into the registry store, loads each driver module once with
// dlopen (RTLD_LOCAL), calls DriverEntry with the service key path, then adds and starts
// the devices in the order given. Values already in those keys that the configuration
// does not name stay (drivers keep their own there). Instance paths and hardware IDs
// compare without case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kzwdm/io.h"

// One registry value of the configuration.
struct KzMachineValue {
    std::string name;
    ULONG type = 0; // REG_DWORD, REG_QWORD, REG_SZ, REG_MULTI_SZ, REG_BINARY
    std::vector<uint8_t> data;

    static KzMachineValue Dword(std::string name, ULONG value);
    static KzMachineValue String(std::string name, std::string_view text);
};

struct KzMachineService {
    std::string name;
    std::string modulePath; // the driver module; or
    PDRIVER_INITIALIZE entry = nullptr; // an entry routine linked into the program itself
    std::vector<std::string> hardwareIds;
    std::vector<KzMachineValue> parameters;
};

struct KzMachineResource {
    UCHAR type = 0; // CmResourceTypeMemory, CmResourceTypePort, CmResourceTypeInterrupt
    ULONGLONG start = 0; // memory and port start; interrupt vector
    ULONG length = 0; // memory and port length; interrupt level
};

struct KzMachineDevice {
    std::string instancePath; // "ROOT\KZTEST\0000"
    std::string service;
    std::vector<std::string> hardwareIds;
    std::vector<std::string> compatibleIds;
    std::string description;
    std::string board; // the simulated board model's name; empty for none
    std::vector<KzMachineResource> resources;
    std::vector<KzMachineValue> values; // the "Device Parameters" key
    bool start = true;
};

struct KzMachineConfig {
    std::vector<KzMachineService> services;
    std::vector<KzMachineDevice> devices;
};

// Parses a configuration text; false with a message naming the line on error.
bool KzMachineParseConfig(std::string_view text, KzMachineConfig* config, std::string* error);
bool KzMachineLoadConfig(const std::string& path, KzMachineConfig* config, std::string* error);

// Brings the kernel up. STATUS_DEVICE_BUSY when one is up already; a driver that cannot be
// loaded or whose DriverEntry fails gives that status (the kernel stays up with what was
// started, so the caller can look at it, and must shut it down). Devices whose start
// fails stay in the tree with their state. Call at PASSIVE_LEVEL from a thread that is not
// a system worker.
NTSTATUS KzMachineBoot(const KzMachineConfig& config);
// Removes every device (children before parents, each with IRP_MN_REMOVE_DEVICE after a
// surprise removal when it cannot be removed orderly), unloads every driver (DriverUnload,
// then dlclose), waits for the system worker threads and empties the callback namespace:
// permanent callback objects lose the reference their permanence held, so those that
// nobody else references are freed.
void KzMachineShutdown();
bool KzMachineIsUp();

// Waits until the system worker threads have nothing queued or running (notifications,
// work items, re-enumeration), the work those queue included.
void KzMachineWaitIdle();

// The lifecycle of one device, by instance path (STATUS_NO_SUCH_DEVICE for an unknown
// one). Each sends the IRPs the PnP manager sends, waits for them and returns the final
// status (for a vetoed query the query's status).
// Adds the driver stack if needed and sends IRP_MN_START_DEVICE with the resources.
NTSTATUS KzMachineStartDevice(std::string_view instancePath);
// IRP_MN_QUERY_STOP_DEVICE; on success IRP_MN_STOP_DEVICE, on failure
// IRP_MN_CANCEL_STOP_DEVICE.
NTSTATUS KzMachineStopDevice(std::string_view instancePath);
// The query-remove notifications, then IRP_MN_QUERY_REMOVE_DEVICE to the children (deepest
// first) and the device; on success IRP_MN_REMOVE_DEVICE to each, on a veto
// IRP_MN_CANCEL_REMOVE_DEVICE to those asked, the refusing one included. A surprise-removed
// device is not removed this way (STATUS_INVALID_DEVICE_STATE): its removal follows its
// last file.
NTSTATUS KzMachineRemoveDevice(std::string_view instancePath);
// IRP_MN_SURPRISE_REMOVAL to the device and its children; IRP_MN_REMOVE_DEVICE follows
// once no file object of a stack remains open.
NTSTATUS KzMachineSurpriseRemoveDevice(std::string_view instancePath);
// The bus reports its children again (as IoInvalidateDeviceRelations, but waited for).
NTSTATUS KzMachineEnumerateDevice(std::string_view instancePath);
// Sends the system power state to every started device (IRP_MN_QUERY_POWER first when
// leaving PowerSystemWorking; a refusal is returned and the state stays), children before
// parents when going to sleep and parents first when waking.
NTSTATUS KzMachineSetSystemPower(SYSTEM_POWER_STATE state);
// PoRequestPowerIrp for a device power state, waited for.
NTSTATUS KzMachineSetDevicePower(std::string_view instancePath, DEVICE_POWER_STATE state);

enum class KzDeviceState {
    Unknown, // no such device
    Initialized, // known, no driver stack yet
    Added, // AddDevice ran, not started
    Started,
    StopPending,
    Stopped,
    RemovePending,
    SurpriseRemoved, // waiting for its last file object before the remove
    Removed,
    Failed // AddDevice or the start failed, or the device reported itself failed (it was
           // then surprise-removed and removed); problem says why
};

struct KzDeviceInfo {
    KzDeviceState state = KzDeviceState::Unknown;
    NTSTATUS problem = STATUS_SUCCESS; // why the device failed or was removed by the system
    DEVICE_POWER_STATE powerState = PowerDeviceUnspecified;
    std::string parent; // the parent's instance path; empty for root devices
    std::vector<std::string> children;
    std::vector<std::string> stack; // driver names from the top down ("\Driver\kzkTest")
    ULONG openFiles = 0;
};
KzDeviceInfo KzMachineQueryDevice(std::string_view instancePath);
// Every device instance path, parents before children.
std::vector<std::string> KzMachineDevices();
// The physical device object of a device (null when there is none), for tests that send
// their own IRPs.
PDEVICE_OBJECT KzMachineGetPhysicalDevice(std::string_view instancePath);

// The calling thread's user-mode requests (CreateFile, DeviceIoControl) come from a
// 32-bit process while set: IoIs32bitProcess answers TRUE for their IRPs.
void KzMachineSetCaller32Bit(bool is32Bit);

// Entries written with IoWriteErrorLogEntry, oldest first.
struct KzEventLogEntry {
    std::string source; // the driver's service name
    std::u16string ioObject; // the device name, or the driver name for driver entries
    NTSTATUS errorCode = 0; // the message id
    NTSTATUS finalStatus = 0;
    ULONG uniqueErrorValue = 0;
    ULONG sequenceNumber = 0;
    ULONG ioControlCode = 0;
    UCHAR majorFunctionCode = 0;
    UCHAR retryCount = 0;
    std::vector<uint8_t> dumpData;
    std::vector<std::u16string> strings;
};
std::vector<KzEventLogEntry> KzEventLogRead();
void KzEventLogClear();

// The engine's gateway to the board's kernel drivers: every request names a driver by its
// slot index and passes a device control code with raw input and output buffers. On the
// software-only profile the software driver manager answers the same interface and serves
// the synchronisation objects of the miscellaneous driver in process.
#pragma once

#include <unknwn.h>

// The engine reaches its driver manager through its own pointer; this identifier lets the
// manager answer QueryInterface as well. {F92C2ECA-650A-4416-BCAC-295C143F4555}
KZ_DEFINE_GUID(IID_IKzqKernelDriverManager, 0xF92C2ECA, 0x650A, 0x4416, 0xBC, 0xAC, 0x29, 0x5C, 0x14, 0x3F, 0x45, 0x55);

// The 792-byte description of one device (device-access classes).
struct SKzqDeviceDescription;

// Driver slot indexes.
enum EKzqDriverIndex : ULONG
{
    keKzqDriverSystemClock = 1,
    keKzqDriverMiscellaneous = 2,  // synchronisation objects, priorities
    keKzqDriverMemoryManager = 3,  // on-board memory
    keKzqDriverTransfer0 = 4,  // the two channels of the transfer device
    keKzqDriverTransfer1 = 5,
    keKzqDriverLQScaler = 6,
    keKzqDriverLQScalerClear = 7,  // serves 0xA0002804
    keKzqDriverCoprocessor = 8,  // the effects card
    keKzqDriverOnBoardComponents = 9,
    keKzqDriverDeInterlacer = 10,
};

// Control codes of the miscellaneous device (device type 0x900A).
constexpr ULONG KZ_IOCTL_MISC_SET_REALTIME_PRIORITY = 0x900A2400;  // in: 32-bit level 16 to 31
constexpr ULONG KZ_IOCTL_MISC_REGISTER_PROCESS_MEMORY = 0x900A2404;
constexpr ULONG KZ_IOCTL_MISC_UNREGISTER_PROCESS_MEMORY = 0x900A2408;
constexpr ULONG KZ_IOCTL_MISC_CREATE_SYNCHRO_OBJECT = 0x900A240C;  // in and out: SKzSynchroObjectCreate
constexpr ULONG KZ_IOCTL_MISC_RELEASE_SYNCHRO_OBJECT = 0x900A2410;  // in: SKzSynchroObjectId
constexpr ULONG KZ_IOCTL_MISC_WRITE_COMPLETED = 0x900A2414;  // in: SKzSynchroObjectId
constexpr ULONG KZ_IOCTL_MISC_ASSIGN_ALIAS = 0x900A2418;  // in and out: SKzSynchroObjectAlias
constexpr ULONG KZ_IOCTL_MISC_FLUSH_ALIAS = 0x900A241C;  // in and out: SKzSynchroObjectAlias
constexpr ULONG KZ_IOCTL_MISC_LOCK_MEMORY = 0x900A2420;
constexpr ULONG KZ_IOCTL_MISC_UNLOCK_MEMORY = 0x900A2424;
constexpr ULONG KZ_IOCTL_MISC_MAP_LOCKED_MEMORY = 0x900A2428;
constexpr ULONG KZ_IOCTL_MISC_GET_PHYSICAL_ADDRESS = 0x900A242C;

// Control codes of the memory-manager device (device type 0x9006).
constexpr ULONG KZ_IOCTL_MEM_ALLOCATE_SURFACE = 0x90062400;  // in and out: SKzSurfaceBufferDescription
constexpr ULONG KZ_IOCTL_MEM_FREE_SURFACE = 0x90062404;  // in: SKzSurfaceBufferDescription
constexpr ULONG KZ_IOCTL_MEM_ALLOCATE_AUDIO = 0x90062408;  // in and out: SKzAudioSamplesBufferDescription
constexpr ULONG KZ_IOCTL_MEM_FREE_AUDIO = 0x9006240C;  // in: SKzAudioSamplesBufferDescription
constexpr ULONG KZ_IOCTL_MEM_DESCRIBE = 0x90062414;  // in and out: SKzSurfaceDescription
constexpr ULONG KZ_IOCTL_MEM_REGION = 0x90062418;  // in and out: SKzRegionRequest
constexpr ULONG KZ_IOCTL_MEM_ALLOCATE_DEINTERLACER = 0x9006241C;
constexpr ULONG KZ_IOCTL_MEM_FREE_DEINTERLACER = 0x90062420;

// Control code of driver index 7: clear an on-board surface (in: SKzSurfaceClearRequest).
constexpr ULONG KZ_IOCTL_CLEAR_ON_BOARD_SURFACE = 0xA0002804;

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzqKernelDriverManager : public IUnknown
{
    // One synchronous request to the driver in slot deviceIndex; KZ_E_DEVICE_NOT_PRESENT
    // for a slot without a driver.
    STDMETHOD(IoControl)(ULONG deviceIndex, ULONG controlCode, LPVOID input, ULONG inputSize, LPVOID output,
                         ULONG outputSize) PURE;
    STDMETHOD(GetDeviceDescription)(REFGUID interfaceClass, ULONG deviceNumber,
                                    SKzqDeviceDescription* description) PURE;
    STDMETHOD(GetDeviceCount)(REFGUID interfaceClass, ULONG* count) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "engine/KzqQuorEngine.h"

#include <IKzProcessorSerializer.h>
#include <IKzQuor1394ControlFactory.h>
#include <IKzQuor3DDevice.h>
#include <KzPoolManager.h>
#include <KzResultCodes.h>
#include <objbase.h>

#include "contents/KzqSurfaceContainer.h"
#include "drivermanagers/KzqKernelDriverManager.h"
#include "drivermanagers/KzqSoftwareDriverManager.h"
#include "engine/KzqQuorEngineHelpers.h"

using kzq_engine::MakeObject;

namespace {

constexpr ULONG kSurfaceContainerPoolSize = 5;

// The profiles with a GPU or an effects card, whose engine wants a 3D device.
bool IsGpuProfile(ULONG profileType)
{
    switch (profileType) {
    case 2: case 4: case 6: case 8: case 9: case 11: case 12: case 14: case 15: case 17: case 19: case 21: case 23:
    case 24: case 25: case 26: case 28: case 30: case 33:
        return true;
    default:
        return false;
    }
}

}  // namespace

CKzqQuorEngine::CKzqQuorEngine(const SKzQuorEngineCreationDescription* description, IKzQuorEngineCreator* creator,
                               bool serializers, HRESULT* result)
    : CKzLightUnknown(u"QuorEngine", nullptr)
    , m_sProfileInformation{}
    , m_pWorkSurfaceManager(nullptr)
    , m_pWorkAudioSamplesManager(nullptr)
    , m_pComponentManager(nullptr)
    , m_pEffectEnumerator(nullptr)
    , m_pCodecEnumerator(nullptr)
    , m_pVideoCodecEnumerator(nullptr)
    , m_pAudioCodecEnumerator(nullptr)
    , m_pCreator(creator)
    , m_pSurfaceContainerPool(nullptr)
    , m_pExtension(nullptr)
    , m_asPriorityLists{}
    , m_bSerializers(serializers)
    , m_bWantsGpu(false)
    , m_ulProcessingThreads(0)
    , m_ulAffinityMask(0)
{
    for (SKzqPriorityListStorage& list : m_asPriorityLists)
        KzqResetPriorityList(&list);
    const HRESULT hr = Construct(description);
    if (result)
        *result = hr;
}

// Each step's failure ends the construction; the object stays sound for its release, which
// undoes whatever was built.
HRESULT CKzqQuorEngine::Construct(const SKzQuorEngineCreationDescription* description)
{
    if (description == nullptr)
        return KZ_E_INVALID_PARAMETER;
    if (description->dwSize != sizeof(SKzQuorEngineCreationDescription))
        return KZ_E_INVALID_STRUCTURE_SIZE;
    // Registration in the engine list, which also fills the profile information.
    HRESULT hr = m_oEngineList.Register(description, m_bSerializers, &m_sProfileInformation);
    if (FAILED(hr))
        return hr;

    hr = CreateDriverManager();
    if (FAILED(hr))
        return hr;
    // A helper engine has its driver manager and nothing else: the processor serializer
    // of a system component raises its thread priorities through it.
    if (ProfileType() == keKzHardwareProfileHelper)
        return S_OK;

    hr = TakePriorityLists(*description);
    if (FAILED(hr))
        return hr;
    hr = CreateSurfaceContainerPool();
    if (FAILED(hr))
        return hr;
    hr = CreateWorkManagers();
    if (FAILED(hr))
        return hr;
    DecideGpu();
    hr = TakeProcessingThreads(*description);
    if (FAILED(hr))
        return hr;
    hr = CreateComponents();
    if (FAILED(hr))
        return hr;
    // The copy engines take the components made above.
    m_oCopyEngineManager.CreateCopyEngines(Engine());
    hr = CreateEnumerators();
    // The extension is optional and never fails the construction.
    CreateExtension();
    return hr;
}

CKzqQuorEngine::~CKzqQuorEngine()
{
    if (m_pExtension) {
        m_pExtension->OnEngineDestroyed(Engine());
        m_pExtension->Release();
        m_pExtension = nullptr;
    }
    m_pClipFactory = nullptr;
    if (m_pCreator) {
        m_pCreator->Release();
        m_pCreator = nullptr;
    }
    if (m_pSurfaceContainerPool) {
        m_pSurfaceContainerPool->Release();
        m_pSurfaceContainerPool = nullptr;
    }
    m_pUpscaleSettings = nullptr;
    m_pUpscaleSettingsPool = nullptr;
    m_pUpscaleEffect = nullptr;
    DestroyEnumerators();
    // The copy engines hold the components and the driver manager: they go before both.
    m_oCopyEngineManager.DestroyCopyEngines();
    DestroyComponentManager();
    DestroyWorkManagers();
    m_pDriverManager = nullptr;
    // The engine-list guard, the first member, leaves the list last (only a registration
    // that succeeded is undone).
}

// A driver manager of either kind: made, taken by the engine and initialised on it. A
// manager that fails its initialisation (a kernel one without its drivers) is not kept:
// the engine then has no driver manager.
template <class TManager>
HRESULT CKzqQuorEngine::CreateDriverManagerOf()
{
    HRESULT made = S_OK;
    TManager* manager = MakeObject<TManager>([] { return new (std::nothrow) TManager(); }, &made);
    if (manager == nullptr)
        return KZ_E_FAIL;
    *(&m_pDriverManager) = manager;  // takes over the creation reference
    const HRESULT hr = manager->Initialize(Engine());
    if (FAILED(hr))
        m_pDriverManager = nullptr;
    return hr;
}

// The software driver manager on the reserved profile; the kernel driver manager on every
// other, and a helper engine whose board drivers cannot be opened falls back to the
// software one. Every other profile needs its board's drivers.
HRESULT CKzqQuorEngine::CreateDriverManager()
{
    const ULONG type = ProfileType();
    if (type == keKzHardwareProfileReserved)
        return CreateDriverManagerOf<CKzqSoftwareDriverManager>();
    const HRESULT hr = CreateDriverManagerOf<CKzqKernelDriverManager>();
    if (SUCCEEDED(hr) || type != keKzHardwareProfileHelper)
        return hr;
    return CreateDriverManagerOf<CKzqSoftwareDriverManager>();
}

HRESULT CKzqQuorEngine::TakePriorityLists(const SKzQuorEngineCreationDescription& description)
{
    for (ULONG i = 0; i < KZQ_PRIORITY_LIST_COUNT; ++i) {
        const HRESULT hr = KzqTakePriorityList(description.asPriorityLists[i], &m_asPriorityLists[i]);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT CKzqQuorEngine::CreateSurfaceContainerPool()
{
    HRESULT hr = S_OK;
    CKzqSurfaceContainerAllocator* allocator = MakeObject<CKzqSurfaceContainerAllocator>(
        [] { return new (std::nothrow) CKzqSurfaceContainerAllocator(); }, &hr);
    if (allocator == nullptr)
        return KZ_E_FAIL;
    m_pSurfaceContainerPool = MakeObject<CKzPoolManager>(
        [allocator] {
            return new (std::nothrow)
                CKzPoolManager(u"Surface Container Pool Manager", kSurfaceContainerPoolSize, allocator, false);
        },
        &hr);
    // The pool keeps its own reference on the allocator.
    allocator->Release();
    return m_pSurfaceContainerPool ? S_OK : KZ_E_FAIL;
}

// Only one engine of the machine owns the GPU: a GPU profile wants its 3D device unless
// another engine holds the GPU-owner flag.
void CKzqQuorEngine::DecideGpu()
{
    CKzqEngineListManager* list = m_oEngineList.GetManager();
    m_bWantsGpu = IsGpuProfile(ProfileType()) && list != nullptr && !list->IsGpuHeldByOtherEngine(GetEngineId());
}

HRESULT CKzqQuorEngine::TakeProcessingThreads(const SKzQuorEngineCreationDescription& description)
{
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    if (!::GetProcessAffinityMask(::GetCurrentProcess(), &processMask, &systemMask))
        return KZ_E_INVALID_THREADS_AFFINITY_MASK;
    return KzqComputeProcessingThreads(description.lMaximumProcessingThreads, description.ulProcessorAffinityMask,
                                       processMask, &m_ulProcessingThreads, &m_ulAffinityMask);
}

// The extension is optional: without its class, or when it fails, the engine has none.
void CKzqQuorEngine::CreateExtension()
{
    IKzQuorEngineExtension* extension = nullptr;
    if (FAILED(CoCreateInstance(CLSID_KzQuorEngineExtension, nullptr, CLSCTX_INPROC_SERVER, IID_IKzQuorEngineExtension,
                                reinterpret_cast<void**>(&extension))) ||
        extension == nullptr)
        return;
    m_pExtension = extension;
    m_pExtension->SetEngine(Engine());
}

STDMETHODIMP CKzqQuorEngine::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (IsEqualIID(riid, IID_IKzQuorEngine) || IsEqualIID(riid, IID_IKzQuorEnginePrivate) ||
        IsEqualIID(riid, IID_IKzqQuorEngineInternal))
        return KzGetInterface(Engine(), ppv);
    if (IsEqualIID(riid, IID_IKzProcessorSerializer))
        return GetProcessorSerializer(reinterpret_cast<IKzProcessorSerializer**>(ppv));
    if (IsEqualIID(riid, IID_IKzQuor1394ControlObject))
        return GetQuor1394ControlObject(ppv);
    if (SUCCEEDED(QueryEnumerator(riid, ppv)))
        return S_OK;
    return CKzLightUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// ---- Engine state ----

STDMETHODIMP CKzqQuorEngine::GetProfileInfo(SKzHardwareProfileInformation* information)
{
    if (information == nullptr)
        return KZ_E_INVALID_PARAMETER;
    if (information->dwSize != sizeof(SKzHardwareProfileInformation))
        return KZ_E_INVALID_STRUCTURE_SIZE;
    *information = m_sProfileInformation;
    return S_OK;
}

STDMETHODIMP CKzqQuorEngine::GetThreadPriorityLists(SKzThreadPriorityList* list1, SKzThreadPriorityList* list2,
                                                    SKzThreadPriorityList* list3)
{
    SKzThreadPriorityList* const lists[KZQ_PRIORITY_LIST_COUNT] = {list1, list2, list3};
    // Every record must lead to room for the four priorities before any is written.
    for (const SKzThreadPriorityList* list : lists)
        if (list == nullptr || list->pulPriorities == nullptr)
            return KZ_E_INVALID_PARAMETER;
    for (ULONG i = 0; i < KZQ_PRIORITY_LIST_COUNT; ++i) {
        lists[i]->ulCount = m_asPriorityLists[i].sList.ulCount;
        for (ULONG entry = 0; entry < KZQ_PRIORITY_LIST_CAPACITY; ++entry)
            lists[i]->pulPriorities[entry] = m_asPriorityLists[i].aulPriorities[entry];
    }
    return S_OK;
}

STDMETHODIMP CKzqQuorEngine::GetProcessingThreads(ULONG* count, ULONG* mask)
{
    if (count == nullptr || mask == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *count = m_ulProcessingThreads;
    *mask = m_ulAffinityMask;
    return S_OK;
}

// The engine's GPU entry in the engine list takes the GPU-owner flag; the component
// manager rebuilds the GPU components and the 3D device goes to the copy engines.
STDMETHODIMP CKzqQuorEngine::AcquireGpu()
{
    CKzqEngineListManager* list = m_oEngineList.GetManager();
    if (list == nullptr || list->FindGpuEntry(GetEngineId()) < 0)
        return KZ_E_FAIL;
    HRESULT hr = RecreateGpuComponents();
    if (FAILED(hr))
        return hr;
    TKzSmartPtr<IKzQuor3DDevice> device;
    if (SUCCEEDED(Get3DDevice(&device)))
        hr = m_oCopyEngineManager.AttachGraphicDevice(device);
    list->SetGpuFlag(GetEngineId());
    return hr;
}

STDMETHODIMP CKzqQuorEngine::ReleaseGpu()
{
    m_oCopyEngineManager.DetachGraphicDevice();
    const HRESULT hr = ReleaseGpuComponents();
    CKzqEngineListManager* list = m_oEngineList.GetManager();
    if (list != nullptr)
        list->ClearGpuFlags(GetEngineId());
    return hr;
}

// Only an engine with a 3D device follows a new resolution.
STDMETHODIMP CKzqQuorEngine::SetResolution(const SKzResolutionDescription* resolution)
{
    if (resolution == nullptr)
        return KZ_E_INVALID_PARAMETER;
    TKzSmartPtr<IKzQuor3DDevice> device;
    if (FAILED(Get3DDevice(&device)))
        return KZ_E_WRONG_STATE;
    m_sProfileInformation.sResolution = *resolution;
    return S_OK;
}

// ---- The driver manager ----

STDMETHODIMP CKzqQuorEngine::GetKernelDriverManager(IKzqKernelDriverManager** driverManager)
{
    if (driverManager == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *driverManager = m_pDriverManager;
    if (*driverManager == nullptr)
        return KZ_E_DEVICE_NOT_PRESENT;
    (*driverManager)->AddRef();
    return S_OK;
}

STDMETHODIMP CKzqQuorEngine::GetDeviceDescription(REFGUID interfaceClass, ULONG index,
                                                  SKzqDeviceDescription* description)
{
    if (!m_pDriverManager)
        return KZ_E_DEVICE_NOT_PRESENT;
    return m_pDriverManager->GetDeviceDescription(interfaceClass, index, description);
}

STDMETHODIMP CKzqQuorEngine::GetDeviceCount(REFGUID interfaceClass, ULONG* count)
{
    if (!m_pDriverManager)
        return KZ_E_DEVICE_NOT_PRESENT;
    return m_pDriverManager->GetDeviceCount(interfaceClass, count);
}

HRESULT CKzqQuorEngine::MiscellaneousRequest(ULONG controlCode, void* input, ULONG inputSize, void* output,
                                             ULONG outputSize)
{
    if (!m_pDriverManager)
        return KZ_E_DEVICE_NOT_PRESENT;
    return m_pDriverManager->IoControl(keKzqDriverMiscellaneous, controlCode, input, inputSize, output, outputSize);
}

STDMETHODIMP CKzqQuorEngine::SetRealTimeThreadPriority(ULONG level)
{
    if (level < KZ_REALTIME_PRIORITY_MINIMUM || level > KZ_REALTIME_PRIORITY_MAXIMUM)
        return KZ_E_INVALID_THREAD_PRIORITY;
    if (!::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL))
        return KZ_E_INVALID_THREAD_PRIORITY;
    if (level == KZ_REALTIME_PRIORITY_MINIMUM)
        return S_OK;
    if (!m_pDriverManager)
        return KZ_E_INVALID_THREAD_PRIORITY;
    ULONG input = level;
    return MiscellaneousRequest(KZ_IOCTL_MISC_SET_REALTIME_PRIORITY, &input, sizeof(input), nullptr, 0);
}

namespace {

// The records of the miscellaneous driver's memory requests.
struct SKzqLockMemoryInput
{
    ULONGLONG ui64Address;
    ULONG ulSize;
    ULONG ulPadding;
};
static_assert(sizeof(SKzqLockMemoryInput) == 16);

struct SKzqMappedMemoryOutput
{
    ULONGLONG ui64Pointer;
    ULONG ulValue;
    ULONG ulPadding;
};
static_assert(sizeof(SKzqMappedMemoryOutput) == 16);

struct SKzqProcessMemoryInput
{
    ULONGLONG ui64Pointer;
    ULONG ulValue;
    BYTE abPadding[12];
};
static_assert(sizeof(SKzqProcessMemoryInput) == 24);

ULONGLONG AddressOf(const void* pointer)
{
    return static_cast<ULONGLONG>(reinterpret_cast<ULONG_PTR>(pointer));
}

}  // namespace

STDMETHODIMP CKzqQuorEngine::LockMemory(void* address, ULONG size, ULONGLONG* handle)
{
    if (address == nullptr || handle == nullptr)
        return KZ_E_INVALID_PARAMETER;
    SKzqLockMemoryInput input{AddressOf(address), size, 0};
    ULONGLONG output = 0;
    const HRESULT hr = MiscellaneousRequest(KZ_IOCTL_MISC_LOCK_MEMORY, &input, sizeof(input), &output, sizeof(output));
    if (SUCCEEDED(hr))
        *handle = output;
    return hr;
}

STDMETHODIMP CKzqQuorEngine::UnlockMemory(ULONGLONG handle)
{
    return MiscellaneousRequest(KZ_IOCTL_MISC_UNLOCK_MEMORY, &handle, sizeof(handle), nullptr, 0);
}

STDMETHODIMP CKzqQuorEngine::MapLockedMemory(ULONGLONG handle, ULONG* value, void** pointer)
{
    if (value == nullptr || pointer == nullptr)
        return KZ_E_INVALID_PARAMETER;
    SKzqMappedMemoryOutput output{};
    const HRESULT hr =
        MiscellaneousRequest(KZ_IOCTL_MISC_MAP_LOCKED_MEMORY, &handle, sizeof(handle), &output, sizeof(output));
    if (SUCCEEDED(hr)) {
        *pointer = reinterpret_cast<void*>(static_cast<ULONG_PTR>(output.ui64Pointer));
        *value = output.ulValue;
    }
    return hr;
}

STDMETHODIMP CKzqQuorEngine::GetPhysicalAddress(void* address, ULONGLONG* physicalAddress)
{
    if (physicalAddress == nullptr)
        return KZ_E_INVALID_PARAMETER;
    ULONGLONG input = AddressOf(address);
    return MiscellaneousRequest(KZ_IOCTL_MISC_GET_PHYSICAL_ADDRESS, &input, sizeof(input), physicalAddress,
                                sizeof(*physicalAddress));
}

STDMETHODIMP CKzqQuorEngine::RegisterProcessMemory(void* pointer, ULONG value)
{
    if (pointer == nullptr)
        return KZ_E_INVALID_PARAMETER;
    SKzqProcessMemoryInput input{AddressOf(pointer), value, {}};
    return MiscellaneousRequest(KZ_IOCTL_MISC_REGISTER_PROCESS_MEMORY, &input, sizeof(input), nullptr, 0);
}

STDMETHODIMP CKzqQuorEngine::UnregisterProcessMemory(void* pointer, ULONG value)
{
    if (pointer == nullptr)
        return KZ_E_INVALID_PARAMETER;
    SKzqProcessMemoryInput input{AddressOf(pointer), value, {}};
    return MiscellaneousRequest(KZ_IOCTL_MISC_UNREGISTER_PROCESS_MEMORY, &input, sizeof(input), nullptr, 0);
}

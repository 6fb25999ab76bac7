/*
 * Turns the engine's profile type into a set of open driver handles, one per slot, and sends later
 * control requests to them. Initialize stores the profile, builds an enumerator for each board
 * family, lets OpenProfileDrivers fill the slots that the type calls for, and opens the
 * coprocessor last. IoControl then works from the slots, while the device queries go through the
 * enumerators without touching a slot. Before Initialize the slots are empty and the profile type
 * is 0, so these calls answer with errors.
 */
#include "drivermanagers/KzqKernelDriverManager.h"

#include <cstring>
#include <new>

#include <IKzQuorEngine.h>
#include <KzResultCodes.h>

namespace
{
// The profile types the board-family enumerators are built for, in this order.
constexpr ULONG s_aulFamilyTypes[KZQ_BOARD_FAMILY_ENUMERATOR_COUNT] = {3,  4,  5,  10, 18, 16, 22,
                                                                       20, 13, 27, 32, 29, 31, 36};
// The families searched, in order, for a profile without a board of its own.
constexpr ULONG s_aulSearchedFamilies[] = {3, 5, 10, 18, 16, 13, 20, 22, 27, 29, 31, 32};
constexpr ULONG kEffectsFamily = 4;

// The board family of a profile type; 0 for a type without one.
ULONG FamilyOf(ULONG profileType)
{
    // Every non-zero result here must also stand in s_aulFamilyTypes, or FamilyEnumerator finds
    // nothing for it. Type 24, for example, maps to family 10, which is entry 3 of that table.
    switch (profileType) {
    case 2: case 3: case 8: return 3;
    case 4: return 4;
    case 5: case 6: case 9: case 25: return 5;
    case 10: case 12: case 24: return 10;
    case 13: case 14: case 15: return 13;
    case 16: case 17: return 16;
    case 18: case 19: return 18;
    case 20: case 21: case 26: return 20;
    case 22: case 23: return 22;
    case 27: case 28: return 27;
    case 29: case 30: return 29;
    case 31: return 31;
    case 32: case 33: return 32;
    case 36: return 36;
    default: return 0;
    }
}

// The profiles with the effects card.
bool HasEffectsCard(ULONG profileType)
{
    return profileType == 2 || profileType == 4 || profileType == 6 || profileType == 15 || profileType == 24;
}
}  // namespace

CKzqKernelDriverManager::CKzqKernelDriverManager() : CKzLightUnknown(u"Quor Kernel Driver Manager", nullptr) {}

CKzqKernelDriverManager::~CKzqKernelDriverManager()
{
    // Enumerators go first, then the driver handles, each array from index 0 up.
    for (auto& family : m_apFamilies)
        family.reset();
    for (auto& driver : m_apDrivers)
        driver.reset();
}

STDMETHODIMP CKzqKernelDriverManager::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (riid == IID_IKzqKernelDriverManager)
        return KzGetInterface(static_cast<IKzqKernelDriverManager*>(this), ppv);
    return CKzLightUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CKzqKernelDriverManager::IoControl(ULONG deviceIndex, ULONG controlCode, LPVOID input, ULONG inputSize,
                                                LPVOID output, ULONG outputSize)
{
    // HasDriver checks the range as well, so an index of 11 or more gets the same answer as an
    // empty slot and never reaches the array.
    if (!HasDriver(deviceIndex))
        return KZ_E_DEVICE_NOT_PRESENT;
    return m_apDrivers[deviceIndex]->IoControl(controlCode, input, inputSize, output, outputSize);
}

STDMETHODIMP CKzqKernelDriverManager::GetDeviceDescription(REFGUID interfaceClass, ULONG deviceNumber,
                                                           SKzqDeviceDescription* description)
{
    CKzqDeviceEnumeratorWin* enumerator = RoutedEnumerator(interfaceClass);
    if (!enumerator)
        return KZ_E_INVALID_PARAMETER;
    return enumerator->GetDeviceDescription(interfaceClass, deviceNumber, description);
}

STDMETHODIMP CKzqKernelDriverManager::GetDeviceCount(REFGUID interfaceClass, ULONG* count)
{
    CKzqDeviceEnumeratorWin* enumerator = RoutedEnumerator(interfaceClass);
    if (!enumerator)
        return KZ_E_INVALID_PARAMETER;
    return enumerator->GetDeviceCount(interfaceClass, count);
}

CKzqDeviceEnumeratorWin* CKzqKernelDriverManager::FamilyEnumerator(ULONG familyType) const
{
    // Entry i of the type table belongs to m_apFamilies[i] because Initialize fills both in step;
    // family 16 is index 5. Until Initialize has built that entry the result is null, as it is for
    // an unknown family.
    for (ULONG i = 0; i < KZQ_BOARD_FAMILY_ENUMERATOR_COUNT; ++i)
        if (s_aulFamilyTypes[i] == familyType)
            return m_apFamilies[i].get();
    return nullptr;
}

// The effects-card profiles ask the effects family about the coprocessor and their board's
// family about everything else.
CKzqDeviceEnumeratorWin* CKzqKernelDriverManager::RoutedEnumerator(REFGUID interfaceClass) const
{
    const ULONG type = m_sProfile.sHeader.ulProfileType;
    ULONG family = FamilyOf(type);
    // Type 6, for example, belongs to family 5, but its coprocessor queries go to family 4.
    if (family != 0 && HasEffectsCard(type) && IsEqualGUID(interfaceClass, GUID_KzqCoprocessor))
        family = kEffectsFamily;
    return family == 0 ? nullptr : FamilyEnumerator(family);
}

bool CKzqKernelDriverManager::OpenDriver(ULONG familyType, REFGUID interfaceClass, ULONG slot)
{
    CKzqDeviceEnumeratorWin* enumerator = FamilyEnumerator(familyType);
    if (!enumerator || slot >= KZQ_DRIVER_SLOT_COUNT)
        return false;
    SKzqDeviceDescription description{};
    description.dwSize = KZQ_DEVICE_DESCRIPTION_SIZE;
    if (FAILED(enumerator->GetDeviceDescription(interfaceClass, 0, &description)))
        return false;
    std::unique_ptr<CKzqDriverWin> driver(new (std::nothrow) CKzqDriverWin(description));
    // A device that is listed but cannot be opened is not there for the engine.
    if (!driver || driver->GetHandle() == nullptr || driver->GetHandle() == INVALID_HANDLE_VALUE)
        return false;
    // The slot changes only once the new device is open: a failed attempt leaves the earlier
    // handle in place, and a successful one replaces and destroys it. The scaler fallbacks below
    // build on this.
    m_apDrivers[slot] = std::move(driver);
    return true;
}

HRESULT CKzqKernelDriverManager::OpenProfileDrivers()
{
    const ULONG type = m_sProfile.sHeader.ulProfileType;
    const ULONG family = FamilyOf(type);
    auto open = [&](REFGUID c, ULONG slot) { return OpenDriver(family, c, slot); };
    auto openCommon = [&]() {
        // The && chains here and below stop at the first driver that fails, so their order decides
        // which slots are filled when Initialize fails.
        return open(GUID_KzqMiscellaneous, keKzqDriverMiscellaneous) &&
               open(GUID_KzqOnBoardComponents, keKzqDriverOnBoardComponents);
    };
    auto openTransfer = [&]() {
        // OpenDriver asks for device 0 each time, so both slots get a separate handle to the same
        // transfer device.
        return open(GUID_KzqTransfer, keKzqDriverTransfer0) && open(GUID_KzqTransfer, keKzqDriverTransfer1);
    };

    bool opened = false;
    switch (type) {
    case 2: case 3: case 8: case 27: case 28: case 29: case 30: case 31: case 32: case 33:
        opened = openCommon() && open(GUID_KzqMemoryManager, keKzqDriverMemoryManager) && openTransfer() &&
                 open(GUID_KzqLQScaler, keKzqDriverLQScaler) && open(GUID_KzqLQScaler, keKzqDriverLQScalerClear) &&
                 open(GUID_KzqSystemClock, keKzqDriverSystemClock);
        break;
    case 5: case 6: case 9: case 25: {
        opened = openCommon() && open(GUID_KzqMemoryManager, keKzqDriverMemoryManager);
        // If the first transfer slot opened and the second did not, the first still holds a handle
        // of the shared class. It is dropped before the per-channel classes are tried, so the two
        // slots never mix the schemes.
        if (opened && !openTransfer()) {
            // The Belmo family's transfer device publishes one class per channel.
            m_apDrivers[keKzqDriverTransfer0].reset();
            opened = open(GUID_KzqTransfer0, keKzqDriverTransfer0) && open(GUID_KzqTransfer1, keKzqDriverTransfer1);
        }
        if (!opened)
            break;
        // The clear slot prefers the second scaler class. Without it, the first class is opened
        // twice, once for each scaler slot.
        const bool second = open(GUID_KzqLQScaler2, keKzqDriverLQScalerClear);
        opened = open(GUID_KzqLQScaler, keKzqDriverLQScaler) &&
                 (second || open(GUID_KzqLQScaler, keKzqDriverLQScalerClear));
        if (opened) {
            open(GUID_KzqDeInterlacer, keKzqDriverDeInterlacer);  // optional
            opened = open(GUID_KzqSystemClock, keKzqDriverSystemClock);
        }
        break;
    }
    case 10: case 12: case 24: case 16: case 17: case 18: case 19: {
        opened = openCommon() && open(GUID_KzqMemoryManager, keKzqDriverMemoryManager) && openTransfer();
        if (!opened)
            break;
        const bool first = open(GUID_KzqLQScaler, keKzqDriverLQScaler);
        bool second = open(GUID_KzqLQScaler2, keKzqDriverLQScalerClear);
        if (second && !first)
            open(GUID_KzqLQScaler2, keKzqDriverLQScaler);
        else if (!second && first)
            second = open(GUID_KzqLQScaler, keKzqDriverLQScalerClear);
        opened = (first || second) && HasDriver(keKzqDriverLQScaler) && HasDriver(keKzqDriverLQScalerClear) &&
                 open(GUID_KzqSystemClock, keKzqDriverSystemClock);
        break;
    }
    case 13: case 14: case 15: case 20: case 21: case 26: case 22: case 23: case 36:
        opened = openCommon() && open(GUID_KzqSystemClock, keKzqDriverSystemClock);
        break;
    default: {
        // No board of its own: the first supported board's drivers serve it.
        auto openFirst = [&](REFGUID c, ULONG slot) {
            // Each class runs its own search from the start of the list, so the two slots can come
            // from different families: one from family 5, say, and the other from family 10.
            // Families 4 and 36 are not searched. Profile type 4 has no case above and ends up
            // here too.
            for (ULONG candidate : s_aulSearchedFamilies)
                if (OpenDriver(candidate, c, slot))
                    return true;
            return false;
        };
        opened = openFirst(GUID_KzqMiscellaneous, keKzqDriverMiscellaneous) &&
                 openFirst(GUID_KzqOnBoardComponents, keKzqDriverOnBoardComponents);
        break;
    }
    }
    return opened ? S_OK : KZ_E_KERNEL_DRIVER_NOT_PRESENT;
}

HRESULT CKzqKernelDriverManager::Initialize(IKzQuorEngine* engine)
{
    if (!engine)
        return KZ_E_FAIL;
    SKzHardwareProfileInformation profile{};
    profile.dwSize = sizeof profile;
    if (FAILED(engine->GetProfileInfo(&profile)))
        return KZ_E_FAIL;
    m_sProfile = profile;

    // All families get an enumerator, not just the profile's own, because the search for profiles
    // without a board and the coprocessor lookup reach into other families. One that cannot be
    // built fails the whole call.
    for (ULONG i = 0; i < KZQ_BOARD_FAMILY_ENUMERATOR_COUNT; ++i) {
        // Same header size and board index as the profile, but with the family's type in place of
        // the profile's.
        const SKzqProfileIdentification identification = {m_sProfile.sHeader.dwSize, s_aulFamilyTypes[i],
                                                          m_sProfile.sHeader.ulBoardIndex};
        HRESULT hr = E_FAIL;
        m_apFamilies[i].reset(new (std::nothrow) CKzqDeviceEnumeratorWin(&identification, &hr));
        if (!m_apFamilies[i])
            return KZ_E_FAIL;
        if (FAILED(hr))
            return hr;
    }

    HRESULT hr = OpenProfileDrivers();
    if (FAILED(hr))
        return hr;

    // Comes after the board's drivers, so a missing board driver ends Initialize before the
    // coprocessor is touched. The resolution goes through the slot just filled, and a refusal
    // fails Initialize although the handles stay open.
    if (HasEffectsCard(m_sProfile.sHeader.ulProfileType)) {
        if (!OpenDriver(kEffectsFamily, GUID_KzqCoprocessor, keKzqDriverCoprocessor))
            return KZ_E_KERNEL_DRIVER_NOT_PRESENT;
        SKzResolutionDescription resolution = m_sProfile.sResolution;
        hr = IoControl(keKzqDriverCoprocessor, KZ_IOCTL_COPROCESSOR_SET_RESOLUTION, &resolution, sizeof resolution,
                       nullptr, 0);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

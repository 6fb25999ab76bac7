/*
 * Turns the machine's boards into an ordered list of hardware profiles, hands that list out
 * through a shared cursor, and creates engines for the profiles. Next, Reset, Skip and the
 * break-out-box rule call BuildList first, which fills single-board entries, then derives pairs
 * from boards that share a board index. The CreateEngine forms end in one record that passes the
 * break-out-box rule before an engine is constructed. The list, the cursor and the lifted-rule
 * flag are used under the manager's recursive lock, while a separate creation lock guards the
 * process's instance pointer.
 */
#include "creator/KzqHardwareProfileManager.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>
#include <type_traits>

#include <windows.h>
#include <winreg.h>

#include <IKzQuorEngine.h>
#include <KzResultCodes.h>

#include "engine/KzqHardwareProfileInformation.h"
#include "engine/KzqQuorEngine.h"

namespace {

constexpr ULONG kDeviceNameProperty = 1;
constexpr ULONG kProductCodeProperty = 9;
constexpr ULONG kFirstInputProperty = 20;
constexpr ULONG kSecondInputProperty = 21;
// A leading ULONG with the buffer's size, then 128 bytes of text: 4 + 128 = 132. The text arrays
// of 129 characters add one for the terminating NUL.
constexpr ULONG kTextPropertySize = 132;
// The leading size and one ULONG value, 4 bytes each.
constexpr ULONG kValuePropertySize = 8;
constexpr ULONG kHdBoxFreeWidth = 720;

// The creator's display names, by profile type code (0 to 36); every other type is
// "Invalid".
constexpr const WCHAR* kProfileTypeNames[] = {
    u"Invalid",                // 0
    u"Software only",          // 1
    u"Pemba Ostrel",           // 2
    u"Pemba IO",               // 3
    u"Pemba FX",               // 4
    u"PembaBelmo",             // 5
    u"PembaBelmo FX",          // 6
    u"Helper",                 // 7
    u"Pemba Ostrel.DX",        // 8
    u"Pemba Belmo DX",         // 9
    u"Pemba LE",               // 10
    u"Pemba DX",               // 11
    u"Pemba LE DX",            // 12
    u"PembaRindo",             // 13
    u"PembaRindo DX",          // 14
    u"PembaRindo FX",          // 15
    u"Jessa",                  // 16
    u"Jessa DX",               // 17
    u"Pemba SD",               // 18
    u"Pemba SD DX",            // 19
    u"Kavu",                   // 20
    u"Kavu DX GPUPb",          // 21
    u"Sarn",                   // 22
    u"Sarn DX",                // 23
    u"Pemba LE FX",            // 24
    u"Pemba Belmo DX GPUPb",   // 25
    u"Kavu GPUPb",             // 26
    u"Pemba Harpo",            // 27
    u"Pemba Harpo DX",         // 28
    u"Kavu2",                  // 29
    u"Kavu2 DX",               // 30
    u"Zentro",                 // 31
    u"Zentroio",               // 32
    u"Zentroio DX",            // 33
    u"Reserved",               // 34
    u"Invalid",                // 35
    u"Reserved24",             // 36
};

// Also the size of BuildList's array of lists, which is indexed by type: a type added to the board
// tables must stay below this count, as 36 does now.
constexpr ULONG kProfileTypeCount = sizeof(kProfileTypeNames) / sizeof(kProfileTypeNames[0]);
constexpr ULONG kSarnType = 22;
constexpr ULONG kEffectsCardType = 4;
constexpr ULONG kReserved24Type = 36;

// The profile types with boards of their own, in the order their lists are built; the GPU
// list is built after the effects cards.
constexpr ULONG kBoardTypesBeforeGpu[] = {3, 5, 10, 18, 16, 20, 4};
// Type 22 is built here although it is missing from the list order below, because its board count
// decides on the software-only profile and developer mode lists its entries.
constexpr ULONG kBoardTypesAfterGpu[] = {22, 27, 32, 29, 31, 36, 13};
// The order the board lists enter the profile list (the type-22 list follows in developer
// mode only).
constexpr ULONG kBoardListOrder[] = {3, 5, 10, 18, 16, 20, 13, 4, 27, 32, 29, 31, 36};

// A board of type ulBase gives a further profile of type ulNewType when a partner board has the
// same board index. The rule tables differ in the partner they are used with.
struct SPairRule
{
    ULONG ulBase;
    ULONG ulNewType;
};

// The partner is a type-4 board: a type-3 board 0 and a type-4 board 0 give a type-2 profile for
// board 0.
constexpr SPairRule kEffectsPairs[] = {{3, 2}, {5, 6}, {13, 15}, {10, 24}};
constexpr SPairRule kGpuPairs[] = {{3, 8}, {5, 9}, {10, 12}, {18, 19}, {16, 17}, {20, 21}, {13, 14}, {27, 28},
                                   {32, 33}, {29, 30}};
// Kept out of kGpuPairs because it is applied in developer mode only.
constexpr SPairRule kSarnGpuPair = {22, 23};

// The module-wide locks, constant-initialised and trivially destructible, so that they
// hold from the first call to the module's unload. The creation lock guards the process's
// instance pointer; the enumeration lock keeps the shells' copies from interleaving on the
// manager's cursor.
std::mutex& CreationLock()
{
    static_assert(std::is_trivially_destructible_v<std::mutex>);
    static constinit std::mutex lock;
    return lock;
}

// Holds no reference of its own. NonDelegatingRelease clears it when the last reference goes, so
// it must be read and written under CreationLock.
CHardwareProfileManager* g_pProcessManager = nullptr;

// Reads a text property of a device: false when the read fails. The text is bounded by the
// property's buffer whatever the driver wrote.
HRESULT ReadTextProperty(IKzHardwareInformation* information, ULONG device, ULONG property, char (&text)[129])
{
    // The request carries its own size in the first ULONG; the text is read from behind it.
    BYTE buffer[kTextPropertySize]{};
    *reinterpret_cast<ULONG*>(buffer) = kTextPropertySize;
    const HRESULT hr = information->GetBoardInformation(device, property, buffer, kTextPropertySize);
    if (FAILED(hr))
        return hr;
    // Copies 128 bytes whatever their content, then ends the text at index 128, so a text that
    // fills the whole buffer is still terminated.
    std::memcpy(text, buffer + sizeof(ULONG), kTextPropertySize - sizeof(ULONG));
    text[kTextPropertySize - sizeof(ULONG)] = 0;
    return S_OK;
}

// Runs visit(device, name) on each device in turn with the name it reports; stops at the
// first failure, of the count, of a name's read or of visit.
template <class TVisit>
HRESULT ForEachNamedDevice(IKzHardwareInformation* information, TVisit visit)
{
    // With no devices the loop does not run and the result is S_OK, so an empty profile is not an
    // error.
    ULONG count = 0;
    HRESULT hr = information->GetNumberOfDevices(&count);
    if (FAILED(hr))
        return hr;
    for (ULONG device = 0; device < count; ++device) {
        char name[129];
        hr = ReadTextProperty(information, device, kDeviceNameProperty, name);
        if (FAILED(hr))
            return hr;
        hr = visit(device, name);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// The read's result is returned apart from the answer, so that the caller can tell a failed read
// from an input with another name.
bool ReadsDviInput(IKzHardwareInformation* information, ULONG device, ULONG property, HRESULT* readResult)
{
    char text[129];
    *readResult = ReadTextProperty(information, device, property, text);
    // The comparison covers the text and its terminating NUL: ten bytes.
    return SUCCEEDED(*readResult) && std::memcmp(text, "DVI Input", 10) == 0;
}

// The DVI rule of the GPU playback pair of type 25.
bool NamesDviInput(IKzHardwareInformation* information, ULONG boardIndex)
{
    HRESULT first = S_OK;
    if (ReadsDviInput(information, boardIndex, kFirstInputProperty, &first))
        return true;
    HRESULT second = S_OK;
    // The second input is read only when the first could be read and named something else. A
    // failed first read settles the answer as false.
    return SUCCEEDED(first) && ReadsDviInput(information, boardIndex, kSecondInputProperty, &second);
}

}  // namespace

HRESULT KzqScanBreakOutBoxes(IKzHardwareInformation* information, LONG* sdIndex, LONG* hdIndex)
{
    if (information == nullptr || sdIndex == nullptr || hdIndex == nullptr)
        return E_POINTER;
    *sdIndex = -1;
    *hdIndex = -1;
    return ForEachNamedDevice(information, [&](ULONG device, const char* name) {
        if (std::strcmp(name, "DrumaSD") == 0)
            *sdIndex = static_cast<LONG>(device);
        else if (std::strcmp(name, "DrumaHD") == 0)
            *hdIndex = static_cast<LONG>(device);
        // Goes on after a match, so a later device replaces an earlier one: "DrumaSD" at devices 0
        // and 2 gives index 2.
        return S_OK;
    });
}

const WCHAR* CHardwareProfileManager::GetProfileTypeName(ULONG profileType)
{
    if (profileType < kProfileTypeCount)
        return kProfileTypeNames[profileType];
    return u"Invalid";
}

// Needs both the registry value and the DNS domain; a missing key, value or variable turns
// developer mode off. The constructor is given the answer once, so a later change does not reach
// an existing manager.
bool CHardwareProfileManager::ReadDeveloperMode()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Orlune\\Video\\Settings\\Quor", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return false;
    DWORD value = 0;
    DWORD type = 0;
    DWORD size = sizeof value;
    const LONG status =
        RegQueryValueExW(key, u"quillbarrow", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    RegCloseKey(key);
    // Only a four-byte REG_DWORD other than 0 counts. The type and size are checked because the
    // query would also succeed for another kind of value that fits the buffer.
    if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value || value == 0)
        return false;
    // The user's DNS domain, as the environment gives it; it must fit the 260 characters
    // of the system's path buffers.
    const char* domain = std::getenv("USERDNSDOMAIN");
    if (domain == nullptr || std::strlen(domain) >= MAX_PATH)
        return false;
    return strcasecmp(domain, KZQ_DEVELOPER_DNS_DOMAIN) == 0;
}

CHardwareProfileManager* CHardwareProfileManager::GetOrCreate(HRESULT* result)
{
    // Held through the construction as well, so two first callers cannot each make a manager.
    std::lock_guard<std::mutex> lock(CreationLock());
    if (g_pProcessManager != nullptr) {
        // An existing manager gains a reference for this caller; a new one is handed out below
        // without a further AddRef.
        g_pProcessManager->NonDelegatingAddRef();
        if (result)
            *result = S_OK;
        return g_pProcessManager;
    }
    CHardwareProfileManager* manager = nullptr;
    try {
        std::unique_ptr<CKzqBoardSource> boards(new CKzqMachineBoardSource());
        manager = new CHardwareProfileManager(std::move(boards), ReadDeveloperMode());
    } catch (const std::bad_alloc&) {
        manager = nullptr;
    }
    if (manager == nullptr) {
        if (result)
            *result = E_OUTOFMEMORY;
        return nullptr;
    }
    // Published only once construction has succeeded, so Instance never sees a half-built manager.
    g_pProcessManager = manager;
    if (result)
        *result = S_OK;
    return manager;
}

// The lock ends with the return, so the pointer stays valid only while something else is known to
// hold a reference to the manager.
CHardwareProfileManager* CHardwareProfileManager::Instance()
{
    std::lock_guard<std::mutex> lock(CreationLock());
    return g_pProcessManager;
}

CHardwareProfileManager::CHardwareProfileManager(std::unique_ptr<CKzqBoardSource> boards, bool developerMode)
    : CKzLightUnknown(u"CHardwareProfileManager", nullptr)
    , m_pBoards(std::move(boards))
    , m_ulCursor(0)
    , m_bDeveloperMode(developerMode)
    , m_bHdRuleLifted(false)
    , m_ulSarnBoards(0)
{
}

CHardwareProfileManager::~CHardwareProfileManager() = default;

STDMETHODIMP_(ULONG) CHardwareProfileManager::NonDelegatingRelease()
{
    // The count falls under the creation lock, so a creation never receives the manager
    // whose last reference is going.
    LONG remaining;
    {
        std::lock_guard<std::mutex> lock(CreationLock());
        remaining = InterlockedDecrement(&m_cRef);
        // A manager constructed directly on given boards is not the process's, and its release
        // must leave the pointer alone.
        if (remaining == 0 && g_pProcessManager == this)
            g_pProcessManager = nullptr;
    }
    if (remaining == 0) {
        // Keeps an AddRef and Release pair during destruction from reaching zero again and
        // deleting the object twice: the count goes 1, 2, 1.
        m_cRef = 1;
        // Runs after the creation lock is given back, so the destructor may do work that needs
        // that lock.
        delete this;
        return 0;
    }
    return static_cast<ULONG>(remaining);
}

// Fetched at the first use and then kept; a null answer is asked for again next time. Next already
// holds m_oLock when it gets here through SetAvailability, which is one reason the lock is
// recursive.
CKzqEngineListManager* CHardwareProfileManager::EngineList()
{
    std::lock_guard<std::recursive_mutex> lock(m_oLock);
    if (!m_oEngineList)
        m_oEngineList = CKzqEngineListManager::GetInstance();
    return m_oEngineList;
}

HRESULT CHardwareProfileManager::CreateInformation(ULONG profileType, ULONG boardIndex,
                                                   TKzSmartPtr<IKzHardwareInformation>& information)
{
    IKzHardwareInformation* created = nullptr;
    HRESULT hr = m_pBoards->CreateHardwareInformation(&created);
    if (FAILED(hr))
        return hr;
    // A creation that reports success without an object is treated as a failure, since Initialize
    // is called on it next.
    if (created == nullptr)
        return E_FAIL;
    hr = created->Initialize(profileType, boardIndex);
    if (FAILED(hr)) {
        created->Release();
        return hr;
    }
    // Handed over only after Initialize succeeded; on every failure the caller's pointer is left
    // as it was. The smart pointer keeps the object from here on, and the reference from the
    // creation is given back.
    information = created;
    created->Release();
    return S_OK;
}

// Sets up the description first, then creates the hardware information, and then scans its devices
// twice, for the boxes and for the product code. A failure returns at once and leaves what was
// filled so far, which BuildList relies on for the fixed profiles.
HRESULT CHardwareProfileManager::FillEntry(ULONG profileType, ULONG boardIndex, SProfileEntry* entry)
{
    SKzHardwareProfileDescription& description = entry->sDescription;
    std::memset(&description, 0, sizeof description);
    description.dwSize = sizeof(SKzHardwareProfileDescription);
    description.sHeader.dwSize = sizeof(SKzHardwareProfileHeader);
    description.sHeader.ulProfileType = profileType;
    description.sHeader.ulBoardIndex = boardIndex;
    KzqSetProfileName(&description.sHeader, GetProfileTypeName(profileType));
    // Index 0 is a real device, so -1 stands for no box.
    description.lSDBoxIndex = -1;
    description.lHDBoxIndex = -1;
    description.ulProductCode = 0;
    description.ulAvailable = 0;
    entry->oInformation = nullptr;

    HRESULT hr = CreateInformation(profileType, boardIndex, entry->oInformation);
    if (FAILED(hr))
        return hr;
    IKzHardwareInformation* information = entry->oInformation;
    hr = KzqScanBreakOutBoxes(information, &description.lSDBoxIndex, &description.lHDBoxIndex);
    if (FAILED(hr))
        return hr;

    // The product code: the value of the last device that reports one (every device's
    // name must read).
    hr = ForEachNamedDevice(information, [&](ULONG device, const char*) {
        BYTE value[kValuePropertySize]{};
        *reinterpret_cast<ULONG*>(value) = kValuePropertySize;
        // A device without a product code does not end the scan. Devices that answer 12, a failure
        // and 40 give the code 40.
        if (SUCCEEDED(information->GetBoardInformation(device, kProductCodeProperty, value, kValuePropertySize))) {
            ULONG code = 0;
            std::memcpy(&code, value + sizeof(ULONG), sizeof code);
            description.ulProductCode = code;
        }
        return S_OK;
    });
    if (FAILED(hr))
        return hr;
    // Applied after the scan, so a code other than 0 that a device reported is kept.
    if (description.ulProductCode == 0 && profileType == kReserved24Type)
        description.ulProductCode = 63;
    return S_OK;
}

// Each base entry gives at most one pair, however many partners match. Base boards 0 and 1 with a
// partner board 1 give one pair, for board 1. Neither argument may be m_aProfiles itself, because
// appending to it can move its entries during the loop.
bool CHardwareProfileManager::AppendPairs(const std::vector<SProfileEntry>& base,
                                          const std::vector<SProfileEntry>& partners, ULONG newType,
                                          bool needsDviInput)
{
    bool appended = false;
    for (const SProfileEntry& entry : base) {
        const ULONG boardIndex = entry.sDescription.sHeader.ulBoardIndex;
        bool partnered = false;
        for (const SProfileEntry& partner : partners) {
            if (partner.sDescription.sHeader.ulBoardIndex == boardIndex) {
                partnered = true;
                break;
            }
        }
        if (!partnered)
            continue;
        SProfileEntry pair;
        // The pair keeps the base entry's box indexes and product code; only the type and the name
        // change. The partner gives nothing but its matching board index.
        pair.sDescription = entry.sDescription;
        pair.sDescription.sHeader.ulProfileType = newType;
        KzqSetProfileName(&pair.sDescription.sHeader, GetProfileTypeName(newType));
        // The pair needs hardware information of its own, initialised with the new type. When that
        // fails, this pair alone is dropped and the next base entry is tried.
        if (FAILED(CreateInformation(newType, boardIndex, pair.oInformation)))
            continue;
        if (needsDviInput && !NamesDviInput(pair.oInformation, boardIndex))
            continue;
        m_aProfiles.push_back(pair);
        appended = true;
    }
    return appended;
}

// Must run under m_oLock, since it changes m_aProfiles in steps. The order of the appends is the
// order clients enumerate. Outside developer mode, boards 0 of types 3 and 4 and a GPU board 0
// give the types 3, 4, 2, 8, the GPU and software only, if every entry can be filled.
void CHardwareProfileManager::BuildList()
{
    if (!m_aProfiles.empty())
        return;
    // Working lists by type code, kept apart from m_aProfiles because the pair rules need the
    // single boards of one type, including type 22, which may not be listed itself.
    std::vector<SProfileEntry> lists[kProfileTypeCount];
    std::vector<SProfileEntry> gpu;
    m_ulSarnBoards = 0;
    auto buildBoardList = [this, &lists](ULONG type) {
        const std::vector<ULONG> boards = m_pBoards->GetBoardNumbers(type);
        // The boards counted, whether their entries can be filled or not.
        if (type == kSarnType)
            m_ulSarnBoards = static_cast<ULONG>(boards.size());
        for (ULONG boardNumber : boards) {
            SProfileEntry entry;
            // A board whose entry cannot be filled is left out and so takes no part in the pairs
            // either.
            if (SUCCEEDED(FillEntry(type, boardNumber, &entry)))
                lists[type].push_back(entry);
        }
    };
    for (ULONG type : kBoardTypesBeforeGpu)
        buildBoardList(type);
    for (ULONG boardNumber : m_pBoards->GetGpuBoardNumbers()) {
        SProfileEntry entry;
        if (SUCCEEDED(FillEntry(keKzHardwareProfileGPU, boardNumber, &entry)))
            gpu.push_back(entry);
    }
    for (ULONG type : kBoardTypesAfterGpu)
        buildBoardList(type);

    for (ULONG type : kBoardListOrder)
        m_aProfiles.insert(m_aProfiles.end(), lists[type].begin(), lists[type].end());
    if (m_bDeveloperMode)
        m_aProfiles.insert(m_aProfiles.end(), lists[kSarnType].begin(), lists[kSarnType].end());

    for (const SPairRule& rule : kEffectsPairs)
        AppendPairs(lists[rule.ulBase], lists[kEffectsCardType], rule.ulNewType, false);
    bool gpuPairs = false;
    // AppendPairs stands on the left of || so that it runs for every rule; the other way round,
    // the first pair found would end the work of the later rules.
    for (const SPairRule& rule : kGpuPairs)
        gpuPairs = AppendPairs(lists[rule.ulBase], gpu, rule.ulNewType, false) || gpuPairs;
    if (m_bDeveloperMode)
        gpuPairs = AppendPairs(lists[kSarnGpuPair.ulBase], gpu, kSarnGpuPair.ulNewType, false) || gpuPairs;
    // GPU boards are listed only beside a pair that uses them, and after those pairs.
    if (gpuPairs)
        m_aProfiles.insert(m_aProfiles.end(), gpu.begin(), gpu.end());

    // A type-20 board with a GPU partner can therefore give two profiles, type 21 above and type
    // 26 here. Type 25 also needs an input named as DVI.
    bool playbackPairs = AppendPairs(lists[20], gpu, 26, false);
    playbackPairs = AppendPairs(lists[5], gpu, 25, true) || playbackPairs;
    // The GPU entries may already be in the list from the pairs above; the second condition keeps
    // them from being listed twice.
    if (playbackPairs && !gpuPairs)
        m_aProfiles.insert(m_aProfiles.end(), gpu.begin(), gpu.end());

    // The fixed profiles are listed even when their fill fails.
    if (m_ulSarnBoards == 0 || m_bDeveloperMode) {
        // Outside developer mode, a type-22 board on the machine keeps this profile out of the
        // list, even when the board's own entry could not be filled.
        SProfileEntry software;
        // The result is ignored on purpose: the header is set before anything can fail. The entry
        // may then have no hardware information, so users of oInformation must check it.
        FillEntry(keKzHardwareProfileSoftwareOnly, 0, &software);
        m_aProfiles.push_back(software);
    }
    if (m_bDeveloperMode) {
        SProfileEntry reserved;
        FillEntry(keKzHardwareProfileReserved, 0, &reserved);
        m_aProfiles.push_back(reserved);
    }
}

void CHardwareProfileManager::SetAvailability(SKzHardwareProfileDescription* description)
{
    CKzqEngineListManager* list = EngineList();
    const ULONG type = description->sHeader.ulProfileType;
    // Asked anew on each call, while the box indexes tested next are those found when the list was
    // built. Without an engine list nothing is available.
    bool available = list != nullptr && list->IsProfileAvailable(type, description->sHeader.ulBoardIndex);
    // One box of either kind is enough: an SD index of 2 with an HD index of -1 leaves the engine
    // list's answer standing.
    if ((type == 2 || type == 3) && description->lSDBoxIndex == -1 && description->lHDBoxIndex == -1)
        available = false;
    description->ulAvailable = available ? 1 : 0;
}

STDMETHODIMP CHardwareProfileManager::Next(ULONG count, SKzHardwareProfileDescription* descriptions, ULONG* fetched)
{
    if (descriptions == nullptr || fetched == nullptr)
        return E_POINTER;
    // Only the first element's size is checked, and it is read even for a count of 0, so the array
    // needs at least one element.
    if (descriptions[0].dwSize != sizeof(SKzHardwareProfileDescription))
        return KZ_E_INVALID_STRUCTURE_SIZE;
    std::lock_guard<std::recursive_mutex> lock(m_oLock);
    BuildList();
    *fetched = 0;
    HRESULT hr = S_OK;
    for (ULONG i = 0; i < count; ++i) {
        // A short rest is a success: with 5 profiles and the cursor at 3, a count of 4 fetches 2,
        // returns S_OK and leaves the cursor at 5.
        if (m_ulCursor >= m_aProfiles.size()) {
            if (count == 1)
                hr = KZ_E_END_OF_ENUM;
            break;
        }
        descriptions[i] = m_aProfiles[m_ulCursor].sDescription;
        ++m_ulCursor;
        ++*fetched;
    }
    // Availability goes into the caller's copies; the entries in m_aProfiles keep the 0 from their
    // fill.
    for (ULONG i = 0; i < *fetched; ++i)
        SetAvailability(&descriptions[i]);
    return hr;
}

STDMETHODIMP CHardwareProfileManager::Reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_oLock);
    BuildList();
    m_ulCursor = 0;
    return S_OK;
}

STDMETHODIMP CHardwareProfileManager::Skip(ULONG count)
{
    std::lock_guard<std::recursive_mutex> lock(m_oLock);
    BuildList();
    // Without a bound, but a cursor that wraps would start the list again.
    const ULONG room = 0xFFFFFFFFu - m_ulCursor;
    // Stops at the largest ULONG: from cursor 5 the room is 0xFFFFFFFA, so a larger count ends at
    // 0xFFFFFFFF. A cursor past the end is allowed, and Next then finds nothing.
    m_ulCursor += count < room ? count : room;
    return S_OK;
}

STDMETHODIMP CHardwareProfileManager::Unlock()
{
    std::lock_guard<std::recursive_mutex> lock(m_oLock);
    // Stays set for the manager's life and so holds for every client that shares it; Reset does
    // not bring the rule back.
    m_bHdRuleLifted = true;
    return S_OK;
}

bool CHardwareProfileManager::PassesHdBoxRule(ULONG profileType, ULONG boardIndex, ULONG width)
{
    std::lock_guard<std::recursive_mutex> lock(m_oLock);
    // Other types and widths up to 720 pass without a look at the list: type 3 at 720 passes, at
    // 721 it needs an HD box.
    if ((profileType != 2 && profileType != 3) || m_bHdRuleLifted || width <= kHdBoxFreeWidth)
        return true;
    BuildList();
    for (const SProfileEntry& entry : m_aProfiles) {
        if (entry.sDescription.sHeader.ulProfileType != profileType ||
            entry.sDescription.sHeader.ulBoardIndex != boardIndex)
            continue;
        if (!entry.oInformation)
            return false;
        LONG sd = -1;
        LONG hd = -1;
        // The first entry of the type and board decides. The device names are read again instead
        // of using the stored index, and a failed scan counts as no box.
        return SUCCEEDED(KzqScanBreakOutBoxes(entry.oInformation, &sd, &hd)) && hd != -1;
    }
    // A profile that is not in the list cannot show a box, so the request is refused.
    return false;
}

STDMETHODIMP CHardwareProfileManager::CreateEngine(const SKzQuorEngineBasicCreationDescription* description,
                                                   IKzQuorEngine** engine)
{
    if (description == nullptr || engine == nullptr)
        return E_POINTER;
    // Types 5 and 6 are refused in every mode, the next group outside developer mode only. These
    // refusals belong to this form; the forms with separate arguments do not make them.
    switch (description->ulProfileType) {
    case 5:
    case 6:
        return KZ_E_NOT_SUPPORTED;
    case 10:
    case 16:
    case 18:
    case 20:
    case 22:
    case 27:
    case 29:
    case 32:
        if (!m_bDeveloperMode)
            return KZ_E_QUOR3D_DEVICE_NOT_PRESENT;
        break;
    default:
        break;
    }
    SKzQuorEngineCreationDescription record{};
    record.dwSize = sizeof record;
    record.ulProfileType = description->ulProfileType;
    record.ulBoardIndex = description->ulBoardIndex;
    record.sResolution = description->sResolution;
    record.lMaximumProcessingThreads = KZ_PROCESSING_THREADS_UNLIMITED;
    record.ulProcessorAffinityMask = KZ_PROCESSOR_MASK_NONE;
    // Copies each list's count and pointer, not the priorities, so the caller's arrays must stay
    // valid during the call.
    for (int i = 0; i < 3; ++i)
        record.asPriorityLists[i] = description->asPriorityLists[i];
    return CreateEngineFromRecord(record, false, engine);
}

STDMETHODIMP CHardwareProfileManager::CreateEngine(ULONG profileType, ULONG boardIndex,
                                                   const SKzResolutionDescription* resolution, LONG threadPriority,
                                                   IKzQuorEngine** engine)
{
    return CreateEngine(profileType, boardIndex, resolution, threadPriority, KZ_PROCESSING_THREADS_UNLIMITED,
                        KZ_PROCESSOR_MASK_NONE, engine);
}

STDMETHODIMP CHardwareProfileManager::CreateEngine(ULONG profileType, ULONG boardIndex,
                                                   const SKzResolutionDescription* resolution, LONG threadPriority,
                                                   LONG maximumProcessingThreads, ULONG processorAffinityMask,
                                                   IKzQuorEngine** engine)
{
    if (resolution == nullptr || engine == nullptr)
        return E_POINTER;
    if (resolution->dwSize != sizeof(SKzResolutionDescription))
        return KZ_E_INVALID_STRUCTURE_SIZE;
    *engine = nullptr;
    // The one priority, for all three lists; valid during this call only.
    ULONG priority = static_cast<ULONG>(threadPriority);
    SKzQuorEngineCreationDescription record{};
    record.dwSize = sizeof record;
    record.ulProfileType = profileType;
    record.ulBoardIndex = boardIndex;
    record.sResolution = *resolution;
    record.lMaximumProcessingThreads = maximumProcessingThreads;
    record.ulProcessorAffinityMask = processorAffinityMask;
    // All three lists point at the same local value, which is why the record must not outlive this
    // function.
    for (SKzThreadPriorityList& list : record.asPriorityLists) {
        list.ulCount = 1;
        list.pulPriorities = &priority;
    }
    return CreateEngineFromRecord(record, true, engine);
}

HRESULT CHardwareProfileManager::CreateEngineFromRecord(const SKzQuorEngineCreationDescription& record,
                                                        bool serializers, IKzQuorEngine** engine)
{
    // The rule takes and releases m_oLock inside its own call, so the engine is constructed
    // without the manager's lock held.
    if (!PassesHdBoxRule(record.ulProfileType, record.ulBoardIndex, record.sResolution.ulWidth))
        return KZ_E_HD_BOB_NOT_PRESENT;

    // The engine keeps this reference for its life and releases it at its teardown.
    IKzQuorEngineCreator* creator = static_cast<IKzQuorEngineCreator*>(this);
    // Taken before the construction, because the engine is given the creator there and owns this
    // reference from then on.
    creator->AddRef();
    HRESULT hr = S_OK;
    CKzqQuorEngine* created = nullptr;
    try {
        // Memory for the engine object itself running out gives null; the catch below covers an
        // allocation that fails inside the constructor.
        created = new (std::nothrow) CKzqQuorEngine(&record, creator, serializers, &hr);
    } catch (const std::bad_alloc&) {
        created = nullptr;
    }
    if (created == nullptr) {
        // No engine exists to give the creator's reference back, so it is released here.
        creator->Release();
        *engine = nullptr;
        return E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        // Here the engine does exist, and its teardown releases the creator. Another Release in
        // this branch would give back a reference that belongs to someone else.
        created->NonDelegatingRelease();
        *engine = nullptr;
        return hr;
    }
    IKzQuorEngine* result = nullptr;
    const HRESULT query = created->NonDelegatingQueryInterface(IID_IKzQuorEngine, reinterpret_cast<void**>(&result));
    // Gives back the construction's reference. After a successful query the caller's reference
    // keeps the engine; after a failed one this ends it, and the creator's reference goes with it.
    created->NonDelegatingRelease();
    if (FAILED(query)) {
        *engine = nullptr;
        return query;
    }
    *engine = result;
    // Returns the constructor's own result, so a success code other than S_OK reaches the caller.
    return hr;
}

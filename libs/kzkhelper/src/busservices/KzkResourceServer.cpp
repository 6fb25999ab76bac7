// The resource server: the board's video standards, their settings in the device
// registry key, and their listeners.
#include "KzkResourceServer.h"

#include "KzkString.h"

namespace {

constexpr ULONG kGenlockKind = 0;
constexpr ULONG kChannelKind = 1;
constexpr ULONG kGenlockRequestSize = sizeof(SKzkGenlockRequest);
constexpr ULONG kChannelRequestSize = sizeof(SKzkChannelRequest);
// Each record carries its own size in dwSize; CheckStandard compares it before a standard is saved
// or set.
constexpr ULONG kStandardSize = sizeof(SKzResolutionInfo);

// The six values of a standard, in their order.
struct SFormatValue {
    const char* name;
    // A pointer to member, so one loop can reach a different field of the record on each pass.
    ULONG SKzResolutionInfo::*field;
};
// Reading and writing both walk this table, which keeps each registry name tied to its field.
// Renaming an entry makes values saved under the old name unreadable, and ReadSaved then puts the
// default in their place. dwSize is not saved, so whoever reads a record has to set it.
const SFormatValue kFormatValues[] = {
    {"Width", &SKzResolutionInfo::dwWidth},
    {"Height", &SKzResolutionInfo::dwHeight},
    {"AspectRatio", &SKzResolutionInfo::dwAspectRatio},
    {"FrameRate", &SKzResolutionInfo::dwFrameRate},
    {"ScanMode", &SKzResolutionInfo::dwScanMode},
    {"ComponentBitCount", &SKzResolutionInfo::dwComponentBitDepth},
};

// The locks here are mutexes and the lists use paged memory, neither of which may be used at
// DISPATCH_LEVEL. Public calls test this before they look up an entry.
bool Busy()
{
    return KeGetCurrentIrql() >= DISPATCH_LEVEL;
}

bool SameStandard(const SKzResolutionInfo& a, const SKzResolutionInfo& b)
{
    // RtlCompareMemory returns how many leading bytes match, so the records are equal when that
    // reaches the full size. dwSize takes part in the comparison.
    return RtlCompareMemory(&a, &b, sizeof(a)) == sizeof(a);
}

// The entry a request of the streams configuration is for.
ULONG RequestChannel(const SKzkGenlockRequest&)
{
    return 0;
}

// The overload is picked by request type, which lets CheckRequest look up either kind of entry
// with the same code.
ULONG RequestChannel(const SKzkChannelRequest& request)
{
    return request.channel;
}

// The size is filled in even though the rest is zero: CheckStandard compares a new record's dwSize
// with the current one, so a zero here would refuse the first standard set.
SKzResolutionInfo EmptyStandard()
{
    SKzResolutionInfo standard{};
    standard.dwSize = kStandardSize;
    return standard;
}

}  // namespace

// ---- Settings ----------------------------------------------------------------------------
NTSTATUS CKzkBusSettings::ReadVideoFormat(CKzkRegistryValues* key, SKzResolutionInfo* standard)
{
    if (key == nullptr || standard == nullptr)
        return STATUS_UNSUCCESSFUL;
    for (const SFormatValue& value : kFormatValues) {
        ULONG data = 0;
        // The first value that cannot be read ends the loop, with the earlier fields already
        // overwritten. The record is usable only on success.
        if (!key->ReadDword(value.name, &data))
            return STATUS_UNSUCCESSFUL;
        standard->*value.field = data;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CKzkBusSettings::WriteVideoFormat(CKzkRegistryValues* key, const SKzResolutionInfo* standard)
{
    if (key == nullptr || standard == nullptr)
        return STATUS_UNSUCCESSFUL;
    for (const SFormatValue& value : kFormatValues) {
        // Values written before a failure stay in the registry; nothing is rolled back.
        if (!key->WriteDword(value.name, standard->*value.field))
            return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

void CKzkBusSettings::DefaultStandard(SKzResolutionInfo* standard, ULONG filter)
{
    standard->dwSize = kStandardSize;
    standard->dwWidth = 720;
    standard->dwHeight = 486;
    standard->dwComponentBitDepth = 8;
    standard->dwAspectRatio = 1;
    standard->dwFrameRate = 5;
    // The scan mode follows the filter so that the default can pass it: kKzkFilterProgressiveOnly
    // accepts only mode 3, while other filters get mode 2 here.
    standard->dwScanMode = filter != kKzkFilterProgressiveOnly ? 2 : 3;
}

NTSTATUS CKzkBusSettings::WriteDefaultVideoFormat(CKzkRegistryValues* key, SKzResolutionInfo* standard, ULONG filter)
{
    if (standard == nullptr)
        return STATUS_UNSUCCESSFUL;
    // The caller's record is filled before the write, so it holds the default even when the
    // registry refuses it.
    DefaultStandard(standard, filter);
    return WriteVideoFormat(key, standard);
}

// ---- Entries -----------------------------------------------------------------------------
CKzkResourceServer::SEntry::SEntry()
    : kind(0), requestSize(0), directions(0), input(EmptyStandard()), output(EmptyStandard()), channel(0),
      filter(kKzkFilterAll), lock(keKzkLockMutex), listeners(KzkPagedAllocator())
{
}

CKzkResourceServer::CKzkResourceServer(CKzkDebugManager* manager)
    : TKzkBusService<IKzkResourceServer>(manager, "ResSvr"), m_entries(KzkPagedAllocator()),
      m_serverLock(keKzkLockMutex)
{
}

CKzkResourceServer::~CKzkResourceServer()
{
    // Each entry's lock and listener nodes go with it; the listeners are not released.
    for (auto* node = m_entries.Head(); node != nullptr; node = node->next)
        delete node->payload;
    m_entries.RemoveAll();
}

// Finds the entry for a kind and channel, or null. The channel is ignored for genlock, of which
// AddEntry allows one. The pointer is used after m_serverLock is released; that works because
// listed entries are deleted nowhere but in the destructor.
CKzkResourceServer::SEntry* CKzkResourceServer::FindEntry(ULONG kind, ULONG channel)
{
    CKzkLockGuard guard(m_serverLock);
    for (auto* node = m_entries.Head(); node != nullptr; node = node->next) {
        SEntry* entry = node->payload;
        if (entry->kind == kind && (kind == kGenlockKind || entry->channel == channel))
            return entry;
    }
    return nullptr;
}

NTSTATUS CKzkResourceServer::AddEntry(ULONG kind, ULONG directions, ULONG channel)
{
    if (Busy())
        return STATUS_UNSUCCESSFUL;
    // Held from the duplicate search to the append, so two callers adding the same channel cannot
    // both succeed. The search is written out here because FindEntry takes this lock itself.
    CKzkLockGuard guard(m_serverLock);
    for (auto* node = m_entries.Head(); node != nullptr; node = node->next) {
        SEntry* entry = node->payload;
        if (entry->kind == kind && (kind == kGenlockKind || entry->channel == channel))
            return STATUS_UNSUCCESSFUL;
    }
    SEntry* entry = new SEntry();
    if (entry == nullptr)
        return STATUS_UNSUCCESSFUL;
    entry->kind = kind;
    entry->requestSize = kind == kGenlockKind ? kGenlockRequestSize : kChannelRequestSize;
    entry->directions = kind == kGenlockKind ? 0 : directions;
    entry->channel = kind == kGenlockKind ? 0 : channel;
    if (!m_entries.Append(entry)) {
        delete entry;
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CKzkResourceServer::AddGenlock()
{
    return AddEntry(kGenlockKind, 0, 0);
}

NTSTATUS CKzkResourceServer::AddChannel(ULONG directions, ULONG channel)
{
    return AddEntry(kChannelKind, directions, channel);
}

// kGenlockEntry in place of a channel number selects the genlock entry. The standard already in
// force is not tested against the new filter; later saves and sets are.
NTSTATUS CKzkResourceServer::SetStandardFilter(ULONG channel, ULONG filter)
{
    if (Busy())
        return STATUS_UNSUCCESSFUL;
    SEntry* entry = channel == kGenlockEntry ? FindEntry(kGenlockKind, 0) : FindEntry(kChannelKind, channel);
    if (entry == nullptr)
        return STATUS_UNSUCCESSFUL;
    entry->filter = filter;
    return STATUS_SUCCESS;
}

bool CKzkResourceServer::PassesFilter(ULONG filter, const SKzResolutionInfo* standard)
{
    if (filter == kKzkFilterAll)
        return true;
    if (filter == kKzkFilterProgressiveOnly)
        return standard->dwScanMode == 3;
    // Any other filter value refuses every standard.
    return false;
}

// The filter is tested before the size, so a record that fails both gives STATUS_UNSUCCESSFUL.
// Since an accepted record has the current size, the size an entry started with stays fixed.
NTSTATUS CKzkResourceServer::CheckStandard(const SEntry* entry, const SKzResolutionInfo* current,
                                           const SKzResolutionInfo* standard)
{
    if (!PassesFilter(entry->filter, standard))
        return STATUS_UNSUCCESSFUL;
    if (standard->dwSize != current->dwSize)
        return kKzkStatusInvalidParameterSize;
    return STATUS_SUCCESS;
}

NTSTATUS CKzkResourceServer::FindChannel(ULONG directions, ULONG channel, SEntry** entry)
{
    if (Busy())
        return STATUS_UNSUCCESSFUL;
    *entry = FindEntry(kChannelKind, channel);
    if (*entry == nullptr)
        return STATUS_UNSUCCESSFUL;
    // One direction in common is enough to pass. A request with no direction bits is refused here.
    if ((directions & (*entry)->directions) == 0)
        return STATUS_INVALID_PARAMETER_1;
    return STATUS_SUCCESS;
}

// Runs the action for input, then output, skipping a direction that was not asked for, whose
// record may then be null. An asked direction with a null record returns that side's own status.
// The first failure stops the run, and what the action did for input is not undone. TRecord lets
// the same walk serve reading into records and taking const ones.
template <typename TRecord, typename TAction>
NTSTATUS CKzkResourceServer::ForEachDirection(ULONG directions, TRecord* input, TRecord* output, TAction action)
{
    // Each row joins a direction bit to its registry prefix, its member in the entry and the
    // status for a missing record.
    static constexpr SSide kSides[] = {
        {kKzkChannelInput, "Input", &SEntry::input, STATUS_INVALID_PARAMETER_2},
        {kKzkChannelOutput, "Output", &SEntry::output, STATUS_INVALID_PARAMETER_3},
    };
    // Has to keep the order of kSides, as both are indexed by i.
    TRecord* const records[] = {input, output};
    for (ULONG i = 0; i < 2; ++i) {
        if ((directions & kSides[i].direction) == 0)
            continue;
        if (records[i] == nullptr)
            return kSides[i].missing;
        NTSTATUS status = action(kSides[i], records[i]);
        if (!NT_SUCCESS(status))
            return status;
    }
    return STATUS_SUCCESS;
}

NTSTATUS CKzkResourceServer::FindGenlock(SEntry** entry)
{
    if (Busy())
        return STATUS_UNSUCCESSFUL;
    *entry = FindEntry(kGenlockKind, 0);
    return *entry != nullptr ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// ---- Listeners ----------------------------------------------------------------------------
NTSTATUS CKzkResourceServer::RegisterSink(SEntry* entry, ULONG flags, IKzkStandardListener* listener)
{
    if (entry == nullptr)
        return STATUS_UNSUCCESSFUL;
    if (listener == nullptr)
        return STATUS_INVALID_PARAMETER;
    CKzkLockGuard guard(entry->lock);
    for (auto* node = entry->listeners.Head(); node != nullptr; node = node->next) {
        // The pair is what must be unique: one listener may register again with different flags,
        // and is then called once for each registration that matches. No reference is taken, so a
        // listener must unregister before it goes away.
        if (node->payload.listener == listener && node->payload.flags == flags)
            return STATUS_UNSUCCESSFUL;
    }
    return entry->listeners.Append(SListener{flags, listener}) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Removes the oldest registration of the listener, whatever its flags, so a listener registered
// twice needs two calls. A null entry means the lookup found no such channel or genlock.
NTSTATUS CKzkResourceServer::UnregisterSink(SEntry* entry, IKzkStandardListener* listener)
{
    if (entry == nullptr)
        return STATUS_UNSUCCESSFUL;
    CKzkLockGuard guard(entry->lock);
    for (auto* node = entry->listeners.Head(); node != nullptr; node = node->next) {
        if (node->payload.listener == listener) {
            entry->listeners.Remove(node);
            return STATUS_SUCCESS;
        }
    }
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS CKzkResourceServer::RegisterChannelSink(ULONG directions, IKzkStandardListener* listener, ULONG channel)
{
    if (Busy())
        return STATUS_UNSUCCESSFUL;
    // The directions become the listener's flags, and SetChannelStandards calls it when they share
    // a bit with the directions being set.
    return RegisterSink(FindEntry(kChannelKind, channel), directions, listener);
}

NTSTATUS CKzkResourceServer::UnregisterChannelSink(IKzkStandardListener* listener, ULONG channel)
{
    if (Busy())
        return STATUS_UNSUCCESSFUL;
    return UnregisterSink(FindEntry(kChannelKind, channel), listener);
}

NTSTATUS CKzkResourceServer::RegisterGenlockSink(IKzkStandardListener* listener)
{
    if (Busy())
        return STATUS_UNSUCCESSFUL;
    // The flags are 0 because genlock has no directions; SetGenlockStandard calls its listeners
    // without testing them.
    return RegisterSink(FindEntry(kGenlockKind, 0), 0, listener);
}

NTSTATUS CKzkResourceServer::UnregisterGenlockSink(IKzkStandardListener* listener)
{
    if (Busy())
        return STATUS_UNSUCCESSFUL;
    return UnregisterSink(FindEntry(kGenlockKind, 0), listener);
}

// ---- Standards in force -------------------------------------------------------------------
NTSTATUS CKzkResourceServer::GetChannelStandards(ULONG directions, SKzResolutionInfo* input,
                                                 SKzResolutionInfo* output, ULONG channel)
{
    SEntry* entry = nullptr;
    NTSTATUS found = FindChannel(directions, channel, &entry);
    if (!NT_SUCCESS(found))
        return found;
    // Gives the standards in force from memory; the registry is not read.
    return ForEachDirection(directions, input, output, [&](const SSide& side, SKzResolutionInfo* standard) {
        *standard = entry->*side.current;
        return STATUS_SUCCESS;
    });
}

// Both outputs are optional. The genlock standard is kept in the entry's input record, and the
// word is always 0.
NTSTATUS CKzkResourceServer::GetGenlockStandard(SKzResolutionInfo* standard, ULONG* word)
{
    SEntry* entry = nullptr;
    NTSTATUS found = FindGenlock(&entry);
    if (!NT_SUCCESS(found))
        return found;
    if (standard != nullptr)
        *standard = entry->input;
    if (word != nullptr)
        *word = 0;
    return STATUS_SUCCESS;
}

// ---- Saved standards -----------------------------------------------------------------------
bool CKzkResourceServer::OpenSettings(CKzkRegistryValues* key, const char* prefix, ULONG channel, bool numbered)
{
    // A channel's key is the prefix with its number, so "Input" and channel 2 give "Input2".
    // Genlock passes numbered as false and uses the bare prefix.
    CKzkFixedString<32> subkey(prefix);
    if (numbered)
        subkey.AppendNumber(static_cast<LONG>(channel));
    return key->Open(m_settingsDevice, subkey.GetBuffer());
}

NTSTATUS CKzkResourceServer::ReadSaved(const char* prefix, ULONG channel, bool numbered, ULONG filter,
                                       SKzResolutionInfo* standard)
{
    CKzkRegistryValues key;
    if (!OpenSettings(&key, prefix, channel, numbered))
        return STATUS_UNSUCCESSFUL;
    // The registry does not hold the size, and without it CheckStandard would refuse the record
    // when it is set later.
    standard->dwSize = kStandardSize;
    if (NT_SUCCESS(CKzkBusSettings::ReadVideoFormat(&key, standard)))
        return STATUS_SUCCESS;
    // Settings that cannot be read are replaced by the default, which is saved.
    return NT_SUCCESS(CKzkBusSettings::WriteDefaultVideoFormat(&key, standard, filter)) ? STATUS_SUCCESS
                                                                                        : STATUS_UNSUCCESSFUL;
}

// Reads the saved standards without putting them in force; SetChannelStandards does that. Where no
// readable format is saved, this call also writes to the registry, through ReadSaved.
NTSTATUS CKzkResourceServer::ReadChannelStandards(ULONG directions, SKzResolutionInfo* input,
                                                  SKzResolutionInfo* output, ULONG channel)
{
    SEntry* entry = nullptr;
    NTSTATUS found = FindChannel(directions, channel, &entry);
    if (!NT_SUCCESS(found))
        return found;
    return ForEachDirection(directions, input, output, [&](const SSide& side, SKzResolutionInfo* standard) {
        return ReadSaved(side.prefix, channel, true, entry->filter, standard);
    });
}

NTSTATUS CKzkResourceServer::ReadGenlockStandard(SKzResolutionInfo* standard, SKzResolutionInfo* second)
{
    SEntry* entry = nullptr;
    NTSTATUS found = FindGenlock(&entry);
    if (!NT_SUCCESS(found))
        return found;
    // No second standard is saved, so that record is marked empty by a zero size.
    if (second != nullptr)
        second->dwSize = 0;
    // A null record is not an error here, unlike in SaveGenlockStandard; nothing is read from the
    // registry.
    if (standard == nullptr)
        return STATUS_SUCCESS;
    return ReadSaved("Genlock", 0, false, entry->filter, standard);
}

// Checks the record against the entry's filter and current size, then writes it to the registry.
// The standard in force stays as it is and no listener is called.
NTSTATUS CKzkResourceServer::SaveOne(SEntry* entry, const char* prefix, bool numbered,
                                     const SKzResolutionInfo* current, const SKzResolutionInfo* standard)
{
    NTSTATUS checked = CheckStandard(entry, current, standard);
    if (!NT_SUCCESS(checked))
        return checked;
    CKzkRegistryValues key;
    if (!OpenSettings(&key, prefix, entry->channel, numbered))
        return STATUS_UNSUCCESSFUL;
    return NT_SUCCESS(CKzkBusSettings::WriteVideoFormat(&key, standard)) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS CKzkResourceServer::SaveChannelStandards(ULONG directions, const SKzResolutionInfo* input,
                                                  const SKzResolutionInfo* output, ULONG channel)
{
    SEntry* entry = nullptr;
    NTSTATUS found = FindChannel(directions, channel, &entry);
    if (!NT_SUCCESS(found))
        return found;
    return ForEachDirection(directions, input, output, [&](const SSide& side, const SKzResolutionInfo* standard) {
        // Each direction is checked and written in turn, so a refused output leaves the input
        // already saved. SetChannelStandards instead checks both first.
        return SaveOne(entry, side.prefix, true, &(entry->*side.current), standard);
    });
}

NTSTATUS CKzkResourceServer::SaveGenlockStandard(const SKzResolutionInfo* standard)
{
    SEntry* entry = nullptr;
    NTSTATUS found = FindGenlock(&entry);
    if (!NT_SUCCESS(found))
        return found;
    if (standard == nullptr)
        return STATUS_INVALID_PARAMETER_1;
    return SaveOne(entry, "Genlock", false, &entry->input, standard);
}

// ---- Setting standards ----------------------------------------------------------------------
NTSTATUS CKzkResourceServer::SetChannelStandards(ULONG directions, const SKzResolutionInfo* input,
                                                 const SKzResolutionInfo* output, ULONG channel)
{
    SEntry* entry = nullptr;
    NTSTATUS found = FindChannel(directions, channel, &entry);
    if (!NT_SUCCESS(found))
        return found;
    // Every given standard is checked before any is taken, so a refused request changes
    // nothing.
    NTSTATUS checked =
        ForEachDirection(directions, input, output, [&](const SSide& side, const SKzResolutionInfo* standard) {
            return CheckStandard(entry, &(entry->*side.current), standard);
        });
    if (!NT_SUCCESS(checked))
        return checked;
    bool changed = false;
    // The result can be ignored: missing records were refused in the first pass, and this action
    // always succeeds.
    ForEachDirection(directions, input, output, [&](const SSide& side, const SKzResolutionInfo* standard) {
        // Setting the same standard again does not count as a change, which spares the listeners a
        // needless call.
        if (!SameStandard(*standard, entry->*side.current)) {
            entry->*side.current = *standard;
            changed = true;
        }
        return STATUS_SUCCESS;
    });
    if (!changed)
        return STATUS_SUCCESS;
    // Listeners always receive both records: a direction not set is given as it stands.
    const SKzResolutionInfo inputNow = entry->input;
    // Listeners get pointers to these local copies, so what they read is not the entry's own
    // record.
    const SKzResolutionInfo outputNow = entry->output;
    CKzkLockGuard guard(entry->lock);
    for (auto* node = entry->listeners.Head(); node != nullptr; node = node->next) {
        // A listener for output alone (flags equal to kKzkChannelOutput) is passed over when just
        // the input is set.
        if ((node->payload.flags & directions) == 0)
            continue;
        // The new standards are already in force at this point. A listener's failure is returned
        // without undoing them, and the listeners after it are not called.
        NTSTATUS status = node->payload.listener->OnChannelStandards(directions, &inputNow, &outputNow, channel);
        if (!NT_SUCCESS(status))
            return status;
    }
    return STATUS_SUCCESS;
}

// Takes a checked standard into the entry and tells the genlock listeners in the order they
// registered. A standard equal to the current one returns success without calling them. As with
// channels, a listener's failure is returned with the new standard kept.
NTSTATUS CKzkResourceServer::SetGenlockStandard(const SKzResolutionInfo* standard)
{
    SEntry* entry = nullptr;
    NTSTATUS found = FindGenlock(&entry);
    if (!NT_SUCCESS(found))
        return found;
    if (standard == nullptr)
        return STATUS_INVALID_PARAMETER_1;
    NTSTATUS checked = CheckStandard(entry, &entry->input, standard);
    if (!NT_SUCCESS(checked))
        return checked;
    if (SameStandard(*standard, entry->input))
        return STATUS_SUCCESS;
    entry->input = *standard;
    const SKzResolutionInfo copy = *standard;
    CKzkLockGuard guard(entry->lock);
    for (auto* node = entry->listeners.Head(); node != nullptr; node = node->next) {
        NTSTATUS status = node->payload.listener->OnGenlockStandard(&copy, 0);
        if (!NT_SUCCESS(status))
            return status;
    }
    return STATUS_SUCCESS;
}

// ---- Requests of the streams configuration ---------------------------------------------------
template <typename TRequest>
NTSTATUS CKzkResourceServer::CheckRequest(const TRequest* request, ULONG kind)
{
    if (Busy())
        return STATUS_UNSUCCESSFUL;
    if (request == nullptr)
        return STATUS_INVALID_PARAMETER;
    // The size must match exactly and is tested before the channel and kind are read, so a record
    // of another layout is turned away first.
    if (request->size != sizeof(TRequest))
        return kKzkStatusInvalidParameterSize;
    if (FindEntry(kind, RequestChannel(*request)) == nullptr)
        return STATUS_UNSUCCESSFUL;
    const bool changes = request->kind == keKzkStandardSave || request->kind == keKzkStandardSet;
    if (changes && KeGetCurrentIrql() > APC_LEVEL)
        return STATUS_UNSUCCESSFUL;
    return STATUS_SUCCESS;
}

// The request's own record serves both ways: save and set take the standard from it, while get and
// read-saved fill it in. An unknown kind gives STATUS_UNSUCCESSFUL.
NTSTATUS CKzkResourceServer::DispatchGlobalRequest(SKzkGenlockRequest* request)
{
    NTSTATUS checked = CheckRequest(request, kGenlockKind);
    if (!NT_SUCCESS(checked))
        return checked;
    switch (request->kind) {
    case keKzkStandardSave:
        return SaveGenlockStandard(&request->standard);
    case keKzkStandardReadSaved:
        return ReadGenlockStandard(&request->standard, nullptr);
    case keKzkStandardSet:
        return SetGenlockStandard(&request->standard);
    case keKzkStandardGet:
        return GetGenlockStandard(&request->standard, nullptr);
    default:
        return STATUS_UNSUCCESSFUL;
    }
}

// Both records are always passed, but ForEachDirection touches just those whose bit is in
// request->directions, so the other may hold anything.
NTSTATUS CKzkResourceServer::DispatchMatchedRequest(SKzkChannelRequest* request)
{
    NTSTATUS checked = CheckRequest(request, kChannelKind);
    if (!NT_SUCCESS(checked))
        return checked;
    switch (request->kind) {
    case keKzkStandardSave:
        return SaveChannelStandards(request->directions, &request->input, &request->output, request->channel);
    case keKzkStandardReadSaved:
        return ReadChannelStandards(request->directions, &request->input, &request->output, request->channel);
    case keKzkStandardSet:
        return SetChannelStandards(request->directions, &request->input, &request->output, request->channel);
    case keKzkStandardGet:
        return GetChannelStandards(request->directions, &request->input, &request->output, request->channel);
    default:
        return STATUS_UNSUCCESSFUL;
    }
}

// Puts the saved standards in force, genlock first and then each channel in the order it was
// added. Entries and filters have to be in place beforehand: without a genlock entry it fails at
// once, and a saved standard the filter refuses ends the load. Listeners already registered are
// called for standards that change.
NTSTATUS CKzkResourceServer::LoadSettings()
{
    if (Busy())
        return STATUS_UNSUCCESSFUL;
    SKzkGenlockRequest genlock{};
    genlock.size = kGenlockRequestSize;
    genlock.kind = keKzkStandardReadSaved;
    if (!NT_SUCCESS(DispatchGlobalRequest(&genlock)))
        return STATUS_UNSUCCESSFUL;
    // The same record goes back in with the standard just read, so reading and setting need no
    // copy between them.
    genlock.kind = keKzkStandardSet;
    NTSTATUS status = DispatchGlobalRequest(&genlock);
    if (!NT_SUCCESS(status))
        return STATUS_UNSUCCESSFUL;

    ULONG count = 0;
    SKzkChannelRequest* requests = nullptr;
    {
        // Counting and filling share one hold of the lock, so no channel can be added in between
        // and index stays below count. The lock is released before the requests are dispatched,
        // because each dispatch takes it again in FindEntry.
        CKzkLockGuard guard(m_serverLock);
        for (auto* node = m_entries.Head(); node != nullptr; node = node->next)
            count += node->payload->kind == kChannelKind ? 1 : 0;
        // With genlock alone there is nothing to allocate; status still holds the success of
        // setting it.
        if (count == 0)
            return status;
        requests = static_cast<SKzkChannelRequest*>(KzkAllocatePagedPool(count * sizeof(SKzkChannelRequest)));
        if (requests == nullptr)
            return STATUS_UNSUCCESSFUL;
        ULONG index = 0;
        for (auto* node = m_entries.Head(); node != nullptr; node = node->next) {
            const SEntry* entry = node->payload;
            if (entry->kind != kChannelKind)
                continue;
            SKzkChannelRequest& request = requests[index++];
            // Pool memory is not cleared on allocation, and the two standards would otherwise
            // start with stray contents.
            RtlZeroMemory(&request, sizeof(request));
            request.size = kChannelRequestSize;
            // Asks for exactly the directions the channel was added with. A channel added with
            // none is refused by FindChannel, which ends the load.
            request.directions = entry->directions;
            request.channel = entry->channel;
        }
    }
    for (ULONG i = 0; i < count; ++i) {
        requests[i].kind = keKzkStandardReadSaved;
        // A failure stops the load here; channels handled before it keep their new standards. The
        // request array is freed on this path as on the others.
        if (!NT_SUCCESS(DispatchMatchedRequest(&requests[i]))) {
            KzkFreePool(requests);
            return STATUS_UNSUCCESSFUL;
        }
        // The records now hold what was read, or the default that replaced it, and changing the
        // kind puts them in force.
        requests[i].kind = keKzkStandardSet;
        status = DispatchMatchedRequest(&requests[i]);
        if (!NT_SUCCESS(status)) {
            KzkFreePool(requests);
            return STATUS_UNSUCCESSFUL;
        }
    }
    KzkFreePool(requests);
    return status;
}

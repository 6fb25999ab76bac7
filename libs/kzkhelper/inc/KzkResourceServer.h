// The resource server: the video standards of one board (the genlock reference and each
// video channel's input and output), kept in the board's device registry key so that they
// survive a restart, and pushed to every registered listener when one changes.
#pragma once

#include <wdm.h>

#include "KzkBusServices.h"
#include "KzkList.h"
#include "KzkLock.h"
#include "KzkRegistry.h"

// A video standard (28 bytes): size, width, height, component bit count, aspect ratio
// code, frame rate code, scan mode code.
struct SKzResolutionInfo {
    ULONG dwSize;  // 28
    ULONG dwWidth;
    ULONG dwHeight;
    ULONG dwComponentBitDepth;
    ULONG dwAspectRatio;
    ULONG dwFrameRate;
    ULONG dwScanMode;
};
static_assert(sizeof(SKzResolutionInfo) == 28, "video standard record");

// Directions of a channel.
constexpr ULONG kKzkChannelInput = 1;
constexpr ULONG kKzkChannelOutput = 2;

// Kinds of the genlock and channel requests.
enum EKzkStandardRequest : ULONG {
    keKzkStandardSave = 1,
    keKzkStandardReadSaved = 2,
    keKzkStandardSet = 3,
    keKzkStandardGet = 4,
};

// Standard filters: 1 accepts every standard, 0 only progressive ones (scan mode 3), any
// other value none.
constexpr ULONG kKzkFilterProgressiveOnly = 0;
constexpr ULONG kKzkFilterAll = 1;

struct SKzkGenlockRequest {
    ULONG size;  // 36
    ULONG kind;  // EKzkStandardRequest
    SKzResolutionInfo standard;
};
static_assert(sizeof(SKzkGenlockRequest) == 36, "genlock request");

struct SKzkChannelRequest {
    ULONG size;  // 72
    ULONG kind;  // EKzkStandardRequest
    ULONG directions;
    SKzResolutionInfo input;
    SKzResolutionInfo output;
    ULONG channel;
};
static_assert(sizeof(SKzkChannelRequest) == 72, "channel request");
static_assert(offsetof(SKzkChannelRequest, input) == 12, "channel request");
static_assert(offsetof(SKzkChannelRequest, output) == 40, "channel request");
static_assert(offsetof(SKzkChannelRequest, channel) == 68, "channel request");

// A listener of the resource server: slot 3 hears a channel's new standards (both records
// are given whatever the directions), slot 4 the genlock's (the second argument is 0).
class IKzkStandardListener : public IKzkInterface {
public:
    virtual NTSTATUS OnChannelStandards(ULONG directions, const SKzResolutionInfo* input,
                                        const SKzResolutionInfo* output, ULONG channel) = 0;
    virtual NTSTATUS OnGenlockStandard(const SKzResolutionInfo* standard, ULONG reserved) = 0;
};

class IKzkResourceServer : public IKzkInterface {
public:
    // A listener of the directions of a channel; STATUS_UNSUCCESSFUL when the same
    // listener is registered for the same directions already.
    virtual NTSTATUS RegisterChannelSink(ULONG directions, IKzkStandardListener* listener, ULONG channel) = 0;
    // Removes the listener's first registration on the channel.
    virtual NTSTATUS UnregisterChannelSink(IKzkStandardListener* listener, ULONG channel) = 0;
    // The saved standards (the default is saved and given when they cannot be read).
    virtual NTSTATUS ReadChannelStandards(ULONG directions, SKzResolutionInfo* input, SKzResolutionInfo* output,
                                          ULONG channel) = 0;
    // The standards in force.
    virtual NTSTATUS GetChannelStandards(ULONG directions, SKzResolutionInfo* input, SKzResolutionInfo* output,
                                         ULONG channel) = 0;
    virtual NTSTATUS RegisterGenlockSink(IKzkStandardListener* listener) = 0;
    virtual NTSTATUS UnregisterGenlockSink(IKzkStandardListener* listener) = 0;
    // A given second record gets size word 0.
    virtual NTSTATUS ReadGenlockStandard(SKzResolutionInfo* standard, SKzResolutionInfo* second) = 0;
    // A given word gets 0.
    virtual NTSTATUS GetGenlockStandard(SKzResolutionInfo* standard, ULONG* word) = 0;
};

// The settings functions: a standard as six REG_DWORD values of an open settings key.
class CKzkBusSettings {
public:
    // "Width", "Height", "AspectRatio", "FrameRate", "ScanMode", "ComponentBitCount";
    // STATUS_UNSUCCESSFUL at the first one missing or not a 4-byte REG_DWORD.
    static NTSTATUS ReadVideoFormat(CKzkRegistryValues* key, SKzResolutionInfo* standard);
    // The same six values; STATUS_UNSUCCESSFUL at the first failed write.
    static NTSTATUS WriteVideoFormat(CKzkRegistryValues* key, const SKzResolutionInfo* standard);
    // Fills the default standard for the filter into the record and writes it.
    static NTSTATUS WriteDefaultVideoFormat(CKzkRegistryValues* key, SKzResolutionInfo* standard, ULONG filter);
    // 720 x 486, 8 bits, aspect code 1, frame rate code 5, scan mode 2 (3 for filter 0).
    static void DefaultStandard(SKzResolutionInfo* standard, ULONG filter);
};

class CKzkResourceServer : public TKzkBusService<IKzkResourceServer> {
public:
    explicit CKzkResourceServer(CKzkDebugManager* manager);
    // Deletes every entry's lock and listener nodes (listeners are not released).
    ~CKzkResourceServer() override;

    // The physical device object whose device registry key stores the standards.
    void SetSettingsDevice(PDEVICE_OBJECT physicalDevice) { m_settingsDevice = physicalDevice; }

    NTSTATUS AddGenlock();
    NTSTATUS AddChannel(ULONG directions, ULONG channel);
    // Reads every saved standard (or the default) and sets it, telling the listeners.
    NTSTATUS LoadSettings();
    NTSTATUS SaveChannelStandards(ULONG directions, const SKzResolutionInfo* input,
                                  const SKzResolutionInfo* output, ULONG channel);
    NTSTATUS SetChannelStandards(ULONG directions, const SKzResolutionInfo* input,
                                 const SKzResolutionInfo* output, ULONG channel);
    NTSTATUS SaveGenlockStandard(const SKzResolutionInfo* standard);
    NTSTATUS SetGenlockStandard(const SKzResolutionInfo* standard);
    NTSTATUS DispatchGlobalRequest(SKzkGenlockRequest* request);
    NTSTATUS DispatchMatchedRequest(SKzkChannelRequest* request);
    // The board family's choice of filter for an entry (the genlock when channel is
    // ~0u); STATUS_UNSUCCESSFUL for an unknown entry.
    NTSTATUS SetStandardFilter(ULONG channel, ULONG filter);

    NTSTATUS RegisterChannelSink(ULONG directions, IKzkStandardListener* listener, ULONG channel) override;
    NTSTATUS UnregisterChannelSink(IKzkStandardListener* listener, ULONG channel) override;
    NTSTATUS ReadChannelStandards(ULONG directions, SKzResolutionInfo* input, SKzResolutionInfo* output,
                                  ULONG channel) override;
    NTSTATUS GetChannelStandards(ULONG directions, SKzResolutionInfo* input, SKzResolutionInfo* output,
                                 ULONG channel) override;
    NTSTATUS RegisterGenlockSink(IKzkStandardListener* listener) override;
    NTSTATUS UnregisterGenlockSink(IKzkStandardListener* listener) override;
    NTSTATUS ReadGenlockStandard(SKzResolutionInfo* standard, SKzResolutionInfo* second) override;
    NTSTATUS GetGenlockStandard(SKzResolutionInfo* standard, ULONG* word) override;

    static constexpr ULONG kGenlockEntry = 0xFFFFFFFFu;

private:
    struct SListener {
        ULONG flags;
        IKzkStandardListener* listener;
    };
    struct SEntry : public CKzkPoolObject {
        SEntry();
        ULONG kind;  // 0 genlock, 1 channel
        ULONG requestSize;
        ULONG directions;
        SKzResolutionInfo input;   // the genlock's standard for kind 0
        SKzResolutionInfo output;
        ULONG channel;
        ULONG filter;
        CKzkLock lock;
        CKzkList<SListener> listeners;
    };

    // One direction of a channel: its bit, its settings prefix, its standard in force and the
    // answer when its record is missing.
    struct SSide {
        ULONG direction;
        const char* prefix;
        SKzResolutionInfo SEntry::*current;
        NTSTATUS missing;
    };

    SEntry* FindEntry(ULONG kind, ULONG channel);
    // The channel entry of a request on some of its directions (STATUS_INVALID_PARAMETER_1
    // for none of them), or the genlock entry; STATUS_UNSUCCESSFUL at DISPATCH_LEVEL or when
    // there is none.
    NTSTATUS FindChannel(ULONG directions, ULONG channel, SEntry** entry);
    NTSTATUS FindGenlock(SEntry** entry);
    // Runs the action on the record of each direction asked, input first; the first failure,
    // or a missing record, ends the walk with its status.
    template <typename TRecord, typename TAction>
    static NTSTATUS ForEachDirection(ULONG directions, TRecord* input, TRecord* output, TAction action);
    // The filter and the record size of a standard to take in place of the current one.
    static NTSTATUS CheckStandard(const SEntry* entry, const SKzResolutionInfo* current,
                                  const SKzResolutionInfo* standard);
    // A genlock or channel request: below DISPATCH_LEVEL, of its record size, for a known entry
    // of the kind, and a change only up to APC_LEVEL.
    template <typename TRequest>
    NTSTATUS CheckRequest(const TRequest* request, ULONG kind);
    NTSTATUS AddEntry(ULONG kind, ULONG directions, ULONG channel);
    NTSTATUS RegisterSink(SEntry* entry, ULONG flags, IKzkStandardListener* listener);
    NTSTATUS UnregisterSink(SEntry* entry, IKzkStandardListener* listener);
    // Opens the settings subkey ("Genlock", "Input<n>", "Output<n>").
    bool OpenSettings(CKzkRegistryValues* key, const char* prefix, ULONG channel, bool numbered);
    NTSTATUS ReadSaved(const char* prefix, ULONG channel, bool numbered, ULONG filter, SKzResolutionInfo* standard);
    NTSTATUS SaveOne(SEntry* entry, const char* prefix, bool numbered, const SKzResolutionInfo* current,
                     const SKzResolutionInfo* standard);
    static bool PassesFilter(ULONG filter, const SKzResolutionInfo* standard);

    PDEVICE_OBJECT m_settingsDevice = nullptr;
    CKzkList<SEntry*> m_entries;
    CKzkLock m_serverLock;
};

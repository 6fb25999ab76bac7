// The audio DMA paths of a board: one capture and one playback channel, each programmed
// with one transfer at a time (an on-board address, a length in bytes and a track count).
// The playback channel also counts programmed and completed transfers from the board's
// interrupt and restarts the path when the two counts drift apart.
#pragma once

#include <wdm.h>

#include "KzkBusServices.h"
#include "KzkLock.h"

class CKzkBusInterruptServer;

// The largest transfer: the control word holds the length in an even number of 32-bit
// words below 0x10000, so 0x40000 bytes would give a word count of 0.
constexpr ULONG kKzkAudioMaximumTransfer = 0x3FFF8;
// The smallest transfer: one pair of 32-bit words.
constexpr ULONG kKzkAudioMinimumTransfer = 8;
constexpr ULONG kKzkAudioMaximumTracks = 8;

// Bits of the audio control word.
constexpr ULONG kKzkAudioControlGo = 0x80000000u;
constexpr ULONG kKzkAudioControlBase = 0x48000000u;
constexpr ULONG kKzkAudioControlPlayIdle = 0x08000000u;
constexpr ULONG kKzkAudioTrackShift = 21;

// The track code of a track count (2, 4, 8, 16); false for another count.
bool KzkAudioTrackCode(ULONG tracks, ULONG* code);
// The control word of a transfer.
ULONG KzkAudioControlWord(ULONG trackCode, ULONG length);

// The selection side of the family's I/O timing object, as the capture channel calls it.
class IKzkAudioSelection : public IKzkInterface {
public:
    virtual NTSTATUS Select(ULONG value, ULONG channel, ULONG_PTR argument) = 0;
    virtual NTSTATUS QuerySelection(ULONG channel, ULONG_PTR a, ULONG_PTR b) = 0;
};

// The progress side of the family's I/O timing object, as the playback channel calls it.
class IKzkAudioProgress : public IKzkInterface {
public:
    virtual NTSTATUS Arm(ULONG value, ULONG channel) = 0;
    virtual NTSTATUS Query(ULONG channel, ULONG_PTR a, ULONG_PTR b) = 0;
    // The buffer that plays after the one just programmed.
    virtual NTSTATUS NextBuffer(PVOID* buffer, ULONG channel) = 0;
};

class IKzkAudioCaptureChannel : public IKzkInterface {
public:
    // STATUS_INVALID_PARAMETER_1 for an address off the granularity; _2 for a length below
    // 8 or above kKzkAudioMaximumTransfer bytes; _3 for an odd track count, one above the
    // maximum, or (after the address register was written) one without a track code.
    // Otherwise the status of the control register's write.
    virtual NTSTATUS ProgramAudioCapture(ULONG address, ULONG length, ULONG tracks) = 0;
    // STATUS_INVALID_PARAMETER for a value outside the selection mask.
    virtual NTSTATUS SetSelection(ULONG value, ULONG ignored, ULONG_PTR argument) = 0;
    virtual ULONG GetSelectionMask() = 0;
    virtual NTSTATUS QuerySelection(ULONG ignored, ULONG_PTR a, ULONG_PTR b) = 0;
    // STATUS_INVALID_PARAMETER without a position register or a location.
    virtual NTSTATUS ReadPosition(ULONG* position) = 0;
};

class CKzkAudioCaptureChannel : public TKzkBusService<IKzkAudioCaptureChannel> {
public:
    // The debug section is "ACaptur_" followed by the number of capture channels alive.
    CKzkAudioCaptureChannel(CKzkDebugManager* manager, ULONG granularity);
    ~CKzkAudioCaptureChannel() override;

    // What the family sets before it writes the control register with 0x48000000.
    void SetRegisters(CKzkRegister* control, CKzkRegister* address, CKzkRegister* position,
                      CKzkRegister* secondStatus)
    {
        m_control = control;
        m_address = address;
        m_position = position;
        m_secondStatus = secondStatus;
    }
    void SetSelectionInterface(IKzkAudioSelection* selection, ULONG channel, ULONG mask)
    {
        m_selection = selection;
        m_channel = channel;
        m_selectionMask = mask;
    }

    NTSTATUS ProgramAudioCapture(ULONG address, ULONG length, ULONG tracks) override;
    NTSTATUS SetSelection(ULONG value, ULONG ignored, ULONG_PTR argument) override;
    ULONG GetSelectionMask() override { return m_selectionMask; }
    NTSTATUS QuerySelection(ULONG ignored, ULONG_PTR a, ULONG_PTR b) override;
    NTSTATUS ReadPosition(ULONG* position) override;

    ULONG Granularity() const { return m_granularity; }
    ULONG MaximumTracks() const { return m_maximumTracks; }
    static LONG LiveCount();

private:
    CKzkRegister* m_control = nullptr;
    CKzkRegister* m_address = nullptr;
    CKzkRegister* m_position = nullptr;
    CKzkRegister* m_secondStatus = nullptr;
    IKzkAudioSelection* m_selection = nullptr;
    ULONG m_channel = 0;
    ULONG m_selectionMask = 0;
    ULONG m_granularity;
    CKzkLock m_lock;
    ULONG m_maximumTracks = kKzkAudioMaximumTracks;
};

class IKzkAudioPlayChannel : public IKzkInterface {
public:
    // The checks of ProgramAudioCapture; success once they are passed. *next receives the
    // buffer that plays next when the progress object knows one, else null.
    virtual NTSTATUS ProgramAudioPlayback(ULONG address, ULONG length, ULONG tracks, PVOID* next) = 0;
    // STATUS_NOT_IMPLEMENTED.
    virtual NTSTATUS NotImplemented() = 0;
    virtual NTSTATUS ArmProgress(ULONG value) = 0;
    virtual ULONG GetChannelValue() = 0;
    virtual NTSTATUS QueryProgress(ULONG ignored, ULONG_PTR a, ULONG_PTR b) = 0;
    virtual NTSTATUS SetRunning(UCHAR running) = 0;
};

// The guarded programming interface: refuses while the channel runs.
class IKzkAudioPlayGuarded : public IKzkInterface {
public:
    // STATUS_INVALID_DEVICE_STATE while running, nothing written.
    virtual NTSTATUS ProgramAudioPlaybackIfIdle(ULONG address, ULONG length, ULONG tracks) = 0;
};

class CKzkAudioPlayChannel : public TKzkBusService<IKzkAudioPlayChannel>,
                             public IKzkAudioPlayGuarded,
                             public IKzkInterruptHandler {
public:
    // The debug section is "APlay_" followed by the number of playback channels alive.
    CKzkAudioPlayChannel(CKzkDebugManager* manager, ULONG granularity);
    ~CKzkAudioPlayChannel() override;

    NTSTATUS QueryInterface(REFGUID iid, IKzkInterface** object) override
    {
        return TKzkBusService<IKzkAudioPlayChannel>::QueryInterface(iid, object);
    }
    LONG AddRef() override { return TKzkBusService<IKzkAudioPlayChannel>::AddRef(); }
    LONG Release() override { return TKzkBusService<IKzkAudioPlayChannel>::Release(); }

    // Stores the registers and values, writes the control register with 0x08000000 and
    // returns that write's status.
    NTSTATUS SetAudioPlayRegisters(CKzkRegister* control, CKzkRegister* address, ULONG channel, ULONG channelValue,
                                   IKzkAudioProgress* progress);
    // What the family sets around the handler's registration with its interrupt server.
    void SetInterruptSource(ULONGLONG source, CKzkBusInterruptServer* server)
    {
        m_source = source;
        m_interruptServer = server;
    }
    void SetResyncEnabled(bool enabled) { m_resyncEnabled = enabled ? 1 : 0; }

    NTSTATUS ProgramAudioPlayback(ULONG address, ULONG length, ULONG tracks, PVOID* next) override;
    NTSTATUS NotImplemented() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS ArmProgress(ULONG value) override;
    ULONG GetChannelValue() override { return m_channelValue; }
    NTSTATUS QueryProgress(ULONG ignored, ULONG_PTR a, ULONG_PTR b) override;
    NTSTATUS SetRunning(UCHAR running) override;

    NTSTATUS ProgramAudioPlaybackIfIdle(ULONG address, ULONG length, ULONG tracks) override;

    // The service routine's count of one interrupt's events: bit 1 a completed transfer,
    // bit 2 the second event; a completed count that ran past the programmed one is set
    // back to it.
    NTSTATUS OnAudioInterrupt(ULONGLONG source, ULONG events);
    NTSTATUS OnServiceEvent(ULONGLONG source, ULONG events) override { return OnAudioInterrupt(source, events); }
    NTSTATUS OnDeferredEvent(ULONGLONG, ULONG) override { return STATUS_SUCCESS; }

    IKzkAudioPlayChannel* PublicInterface() { return static_cast<IKzkAudioPlayChannel*>(this); }
    IKzkAudioPlayGuarded* GuardedInterface() { return static_cast<IKzkAudioPlayGuarded*>(this); }
    IKzkInterruptHandler* HandlerInterface() { return static_cast<IKzkInterruptHandler*>(this); }

    ULONG CompletedCount() const { return m_completed; }
    ULONG SecondEventCount() const { return m_secondEvents; }
    ULONG ProgrammedCount() const { return m_programmed; }
    ULONG MismatchCount() const { return m_mismatches; }
    LONG ResyncCount() const { return m_resyncs; }
    bool ResyncEnabled() const { return m_resyncEnabled != 0; }
    bool Running() const { return m_running != 0; }
    ULONGLONG Source() const { return m_source; }
    static LONG LiveCount();

private:
    // Runs the routine with the board's service routine kept out, when the interrupt server
    // is connected; directly otherwise.
    void Synchronized(PKSYNCHRONIZE_ROUTINE routine);
    static BOOLEAN ResyncIfDrifted(PVOID context);
    static BOOLEAN CountProgrammed(PVOID context);

    ULONG m_granularity;
    ULONG m_channel = 0;
    CKzkRegister* m_control = nullptr;
    CKzkRegister* m_address = nullptr;
    ULONG m_channelValue = 0;
    IKzkAudioProgress* m_progress = nullptr;
    UCHAR m_running = 0;
    ULONG m_maximumTracks = kKzkAudioMaximumTracks;
    ULONGLONG m_source = 0;
    CKzkBusInterruptServer* m_interruptServer = nullptr;
    volatile ULONG m_completed = 0;
    volatile ULONG m_secondEvents = 0;
    volatile ULONG m_programmed = 0;
    volatile ULONG m_mismatches = 0;
    LONG m_resyncThreshold = 2;
    volatile LONG m_resyncs = 0;
    UCHAR m_resyncEnabled = 0;
    // Set by the synchronized resync check for the write that follows it.
    bool m_resyncDue = false;
};

// The video DMA paths of a board: capture, playback and codec channels. A board family
// builds one object per path inside its board object, gives it its registers and hands it
// to the input, output or codec child driver as a bus service object; the family also
// registers each channel's listener interface with the resource server. Each channel
// programs its path's DMA address, pitch and format registers, its optional processing
// registers and, in the variants with a timing generator, the path's standard code.
//
// All register values are 32-bit. Registers are set by the family after construction and
// not owned; a missing optional register skips its step. Register write results are
// ignored unless said otherwise. Release never deletes a channel.
#pragma once

#include <wdm.h>

#include "KzkBusServices.h"
#include "KzkLock.h"
#include "KzkResourceServer.h"
#include "KzkTimingGenerator.h"

class CKzkRegister;

// The roles of a video channel's registers (each channel uses its own subset).
enum EKzkVideoRegister : ULONG {
    keKzkVideoAddress = 0,
    keKzkVideoControl,
    keKzkVideoPitch,          // capture
    keKzkVideoSecondAddress,  // second window
    keKzkVideoSecondControl,
    keKzkVideoProcAmp1,  // capture proc-amp
    keKzkVideoProcAmp2,
    keKzkVideoProcAmp3,
    keKzkVideoInfo,       // capture information register
    keKzkVideoTimeLow,    // capture time stamp
    keKzkVideoTimeHigh,
    keKzkVideoTimeWord,
    keKzkVideoGroupA1,  // status record groups A and B share keKzkVideoGroupABStatus
    keKzkVideoGroupA2,
    keKzkVideoGroupB1,
    keKzkVideoGroupB2,
    keKzkVideoGroupABStatus,  // playback: the ancillary enable register
    keKzkVideoGroupC1,
    keKzkVideoGroupC2,
    keKzkVideoGroupCStatus,
    keKzkVideoLine,
    keKzkVideoColour1,  // playback colour registers
    keKzkVideoColour2,
    keKzkVideoExtraColour1,
    keKzkVideoExtraColour2,
    keKzkVideoVerticalOffset,
    keKzkVideoCounter1,
    keKzkVideoCounter2,
    keKzkVideoTiming,  // the path's timing generator (capture, playback or codec)
    keKzkVideoTimingSize,
    keKzkVideoTimingActive,
    keKzkVideoTimingOffset,
    keKzkVideoTimingScaledSize,
    keKzkVideoTimingPadding,
    keKzkVideoTimingSync,
    keKzkVideoTimingTotal,
    keKzkVideoStandard,  // codec registers
    keKzkVideoLowBits,
    keKzkVideoEnable,
    keKzkVideoReset1,
    keKzkVideoReset2,
    keKzkVideoPulse,
    keKzkVideoPosition1,
    keKzkVideoPosition2,
    keKzkVideoRegisterCount
};

// Surface kinds the channels map to their format fields.
constexpr ULONG kKzkSurfaceKindYuyv = 5;
constexpr ULONG kKzkSurfaceKindYuayva = 6;
constexpr ULONG kKzkSurfaceKindV210 = 53;
constexpr ULONG kKzkSurfaceKind2Vuy = 54;

// The field mode of ProgramSecondWindow that, with every other argument 0, disables it.
constexpr ULONG kKzkSecondWindowDisable = 0xFFFFFFFFu;

// The status record of a capture channel and the ancillary windows of a playback channel
// (64 bytes).
struct SKzkVideoStatusRecord {
    ULONG size;  // 64
    ULONG reserved0;
    ULONG groupAFirst;
    ULONG groupASecond;
    UCHAR groupAValid;
    UCHAR reserved1[7];
    ULONG groupBFirst;
    ULONG groupBSecond;
    UCHAR groupBValid;
    UCHAR reserved2[7];
    ULONG groupCFirst;
    ULONG groupCSecond;
    UCHAR groupCValid;
    UCHAR reserved3[3];
    ULONG lineValue;
    UCHAR lineValid;
    UCHAR reserved4[7];
};
static_assert(sizeof(SKzkVideoStatusRecord) == 64, "video status record");
static_assert(offsetof(SKzkVideoStatusRecord, groupBFirst) == 24, "video status record");
static_assert(offsetof(SKzkVideoStatusRecord, groupCValid) == 48, "video status record");
static_assert(offsetof(SKzkVideoStatusRecord, lineValue) == 52, "video status record");
static_assert(offsetof(SKzkVideoStatusRecord, lineValid) == 56, "video status record");

// The family's start/stop listener of a capture path (with the argument it gave).
typedef NTSTATUS (*PKZK_CAPTURE_RUN_LISTENER)(PVOID argument, BOOLEAN run);

// ---- Capture ------------------------------------------------------------------------------

class IKzkCaptureChannel : public IKzkInterface {
public:
    // Address not a multiple of the granularity: STATUS_INVALID_PARAMETER_1; component
    // bits not 8 or 10: STATUS_INVALID_PARAMETER_2; no address or control register:
    // STATUS_INVALID_DEVICE_STATE. Address and pitch registers written; surface kind 1 or 3,
    // 5, 6 (and 53, 54 with a timing generator) give the format, other kinds
    // STATUS_UNSUCCESSFUL; then the control register.
    virtual NTSTATUS ProgramCapture(ULONG address, ULONG componentBits, ULONG unused, ULONG fieldMode, ULONG pitch,
                                    ULONG surfaceKind) = 0;
    virtual NTSTATUS ProgramSecondWindow(ULONG address, ULONG componentBits, ULONG fieldMode, ULONG valueC,
                                         ULONG valueD) = 0;
    // STATUS_NOT_SUPPORTED without the proc-amp registers.
    virtual NTSTATUS SetProcAmp(LONG p1, LONG p2, LONG p3, LONG p4, LONG p5, LONG p6) = 0;
    // STATUS_INVALID_PARAMETER without the register or for a null pointer.
    virtual NTSTATUS ReadInfoRegister(ULONG* word) = 0;
    // STATUS_NOT_IMPLEMENTED.
    virtual NTSTATUS Reserved7() = 0;
    // Both cleared first; STATUS_NOT_SUPPORTED without the three time-stamp registers.
    virtual NTSTATUS GetTimeStamp(ULONGLONG* stamp, ULONG* word) = 0;
    virtual NTSTATUS GetStatus(SKzkVideoStatusRecord* record) = 0;
    virtual NTSTATUS StartCapture() = 0;
    virtual NTSTATUS StopCapture() = 0;
};

class CKzkCaptureChannel : public TKzkBusService<IKzkCaptureChannel>, public IKzkStandardListener {
public:
    // Debug sections "Captur_" and "ProcAmp_" followed by the number of capture channels
    // alive.
    CKzkCaptureChannel(CKzkDebugManager* manager, ULONG granularity);
    ~CKzkCaptureChannel() override;

    // The family's register setter: pitch (may be null), address and control, and the
    // second window's two registers (available only when both are given); the proc-amp
    // registers and flag are cleared.
    void SetCaptureRegisters(CKzkRegister* pitch, CKzkRegister* address, CKzkRegister* control,
                             CKzkRegister* secondAddress, CKzkRegister* secondControl);
    // The three proc-amp registers (available when all three are given).
    void SetProcAmpRegisters(CKzkRegister* first, CKzkRegister* second, CKzkRegister* third);
    // Any other register by its role.
    void SetRegister(EKzkVideoRegister role, CKzkRegister* reg);
    CKzkRegister* Register(EKzkVideoRegister role) const
    {
        return role < keKzkVideoRegisterCount ? m_registers[role] : nullptr;
    }
    void SetRunListener(PKZK_CAPTURE_RUN_LISTENER listener, PVOID argument)
    {
        m_runListener = listener;
        m_runArgument = argument;
    }
    // For the codec channel that controls this path.
    NTSTATUS CallRunListener(BOOLEAN run);
    bool HasRunListener() const { return m_runListener != nullptr; }
    void SetCodecHold(BOOLEAN hold) { m_codecHold = hold; }
    void SetCodecOverride(BOOLEAN value) { m_codecOverride = value; }

    IKzkCaptureChannel* Interface() { return static_cast<IKzkCaptureChannel*>(this); }
    IKzkStandardListener* ListenerInterface() { return static_cast<IKzkStandardListener*>(this); }

    // Both interfaces forward slots 0-2 to the one reference-counted base.
    NTSTATUS QueryInterface(REFGUID iid, IKzkInterface** object) override
    {
        return TKzkBusService<IKzkCaptureChannel>::QueryInterface(iid, object);
    }
    LONG AddRef() override { return TKzkBusService<IKzkCaptureChannel>::AddRef(); }
    LONG Release() override { return TKzkBusService<IKzkCaptureChannel>::Release(); }

    NTSTATUS ProgramCapture(ULONG address, ULONG componentBits, ULONG unused, ULONG fieldMode, ULONG pitch,
                            ULONG surfaceKind) override;
    NTSTATUS ProgramSecondWindow(ULONG address, ULONG componentBits, ULONG fieldMode, ULONG valueC,
                                 ULONG valueD) override;
    NTSTATUS SetProcAmp(LONG p1, LONG p2, LONG p3, LONG p4, LONG p5, LONG p6) override;
    NTSTATUS ReadInfoRegister(ULONG* word) override;
    NTSTATUS Reserved7() override { return STATUS_NOT_IMPLEMENTED; }
    NTSTATUS GetTimeStamp(ULONGLONG* stamp, ULONG* word) override;
    NTSTATUS GetStatus(SKzkVideoStatusRecord* record) override;
    NTSTATUS StartCapture() override;
    NTSTATUS StopCapture() override;

    // Listener: the input standard is copied into the channel (all directions).
    NTSTATUS OnChannelStandards(ULONG directions, const SKzResolutionInfo* input, const SKzResolutionInfo* output,
                                ULONG channel) override;
    NTSTATUS OnGenlockStandard(const SKzResolutionInfo*, ULONG) override { return STATUS_NOT_IMPLEMENTED; }

    ULONG Granularity() const { return m_granularity; }
    BOOLEAN IsRunning() const { return m_running; }
    BOOLEAN CodecHold() const { return m_codecHold; }
    BOOLEAN CodecOverride() const { return m_codecOverride; }
    BOOLEAN ProcAmpAvailable() const { return m_procAmpAvailable; }
    BOOLEAN SecondWindowAvailable() const { return m_secondWindowAvailable; }
    const SKzResolutionInfo& InputStandard() const { return m_inputStandard; }
    // Capture channels alive in this driver.
    static LONG LiveCount();

protected:
    // The number of this channel among the capture channels alive.
    CKzkCaptureChannel(CKzkDebugManager* manager, ULONG granularity, LONG number);

    // The pitch field and the format of a surface kind; false for a kind the path refuses.
    virtual void WritePitch(ULONG pitch);
    virtual bool SurfaceFormat(ULONG surfaceKind, ULONG* format, ULONG* flag);

    CKzkRegister* m_registers[keKzkVideoRegisterCount] = {};
    ULONG m_granularity;
    BOOLEAN m_running = FALSE;
    CKzkKernelDebugSection m_procAmpDebug;
    PKZK_CAPTURE_RUN_LISTENER m_runListener = nullptr;
    PVOID m_runArgument = nullptr;
    BOOLEAN m_procAmpAvailable = TRUE;
    BOOLEAN m_secondWindowAvailable = TRUE;
    BOOLEAN m_secondWindowDisabled = FALSE;
    BOOLEAN m_codecHold = FALSE;
    BOOLEAN m_codecOverride = TRUE;
    SKzResolutionInfo m_inputStandard = {};
};

// A capture channel with its path's timing generator ("CapCrtc") on keKzkVideoTiming: the
// listener restarts it with the input code; the pitch goes to bits 16-26 of the pitch
// register and surface kinds 53 and 54 are accepted.
class CKzkCaptureCrtcChannel : public CKzkCaptureChannel {
public:
    CKzkCaptureCrtcChannel(CKzkDebugManager* manager, ULONG granularity)
        : CKzkCaptureChannel(manager, granularity), m_crtc(manager, "CapCrtc")
    {
    }

    // Input bit: STATUS_UNSUCCESSFUL without the timing register; the input standard is
    // always copied.
    NTSTATUS OnChannelStandards(ULONG directions, const SKzResolutionInfo* input, const SKzResolutionInfo* output,
                                ULONG channel) override;

protected:
    void WritePitch(ULONG pitch) override;
    bool SurfaceFormat(ULONG surfaceKind, ULONG* format, ULONG* flag) override;

    CKzkCrtc m_crtc;
};

// ---- Playback -----------------------------------------------------------------------------

// The family's progress object of a playback path.
class IKzkPlaybackProgress {
public:
    virtual NTSTATUS Arm(BOOLEAN fieldPlayback, ULONG mode, ULONG fieldMode) = 0;
    virtual NTSTATUS NextBuffer(PVOID* buffer, ULONG mode) = 0;
    virtual NTSTATUS Position(ULONG argument, ULONG mode) = 0;
    virtual NTSTATUS Report(ULONG first, ULONG second, const SKzResolutionInfo* standard, ULONG mode) = 0;

protected:
    ~IKzkPlaybackProgress() = default;
};

class IKzkPlaybackChannel : public IKzkInterface {
public:
    // Address or control register missing: STATUS_INVALID_DEVICE_STATE; address not a
    // multiple of the granularity: STATUS_INVALID_PARAMETER_1; component bits not 8 or 10:
    // STATUS_INVALID_PARAMETER_2; surface kind not 5, 6, 53 or 54:
    // STATUS_INVALID_PARAMETER_5 (after the address register).
    virtual NTSTATUS ProgramPlayback(ULONG address, ULONG componentBits, ULONG fieldMode, ULONG pitch,
                                     ULONG surfaceKind, PVOID* nextBuffer, ULONG positionArgument,
                                     BOOLEAN flag) = 0;
    // ProgramPlayback of one field of a frame of sourceLines shown on destinationLines
    // lines with a vertical offset, then the vertical offset register. Line counts below 1:
    // STATUS_INVALID_PARAMETER, nothing written.
    virtual NTSTATUS ProgramFieldPlayback(ULONG address, ULONG componentBits, ULONG fieldMode, ULONG pitch,
                                          ULONG surfaceKind, PVOID* nextBuffer, ULONG positionArgument,
                                          BOOLEAN flag, BOOLEAN fieldFlag, LONG sourceLines, LONG destinationLines,
                                          LONG offset) = 0;
    virtual NTSTATUS ProgramSecondWindow(ULONG address, ULONG componentBits, ULONG fieldMode, ULONG valueC,
                                         ULONG valueD) = 0;
    virtual NTSTATUS ReportPosition(ULONG first, ULONG second) = 0;
    virtual NTSTATUS SetColourMode(ULONG mode) = 0;
    virtual NTSTATUS SetMode(ULONG mode) = 0;
    virtual NTSTATUS GetCounters(ULONG* first, ULONG* second) = 0;
    virtual NTSTATUS SetAncillaryWindows(const SKzkVideoStatusRecord* record) = 0;
    virtual NTSTATUS Blank() = 0;
    virtual NTSTATUS Unblank() = 0;
};

class CKzkPlaybackChannel : public TKzkBusService<IKzkPlaybackChannel>, public IKzkStandardListener {
public:
    // Debug section "Play_" followed by the number of playback channels alive.
    CKzkPlaybackChannel(CKzkDebugManager* manager, ULONG granularity);
    ~CKzkPlaybackChannel() override;

    void SetRegister(EKzkVideoRegister role, CKzkRegister* reg);
    CKzkRegister* Register(EKzkVideoRegister role) const
    {
        return role < keKzkVideoRegisterCount ? m_registers[role] : nullptr;
    }
    void SetProgress(IKzkPlaybackProgress* progress) { m_progress = progress; }
    void SetFieldPlayback(BOOLEAN value) { m_fieldPlayback = value; }
    // The family's override colour (see SetColourMode 2): colour 1 to 6 sets A, B and C with
    // write mask 7 when setValues is given; setD adds D (1023 or 0) and mask bit 3.
    void SetOverrideColour(ULONG colour, BOOLEAN setValues, BOOLEAN dValue, BOOLEAN setD);

    IKzkPlaybackChannel* Interface() { return static_cast<IKzkPlaybackChannel*>(this); }
    IKzkStandardListener* ListenerInterface() { return static_cast<IKzkStandardListener*>(this); }

    NTSTATUS QueryInterface(REFGUID iid, IKzkInterface** object) override
    {
        return TKzkBusService<IKzkPlaybackChannel>::QueryInterface(iid, object);
    }
    LONG AddRef() override { return TKzkBusService<IKzkPlaybackChannel>::AddRef(); }
    LONG Release() override { return TKzkBusService<IKzkPlaybackChannel>::Release(); }

    NTSTATUS ProgramPlayback(ULONG address, ULONG componentBits, ULONG fieldMode, ULONG pitch, ULONG surfaceKind,
                             PVOID* nextBuffer, ULONG positionArgument, BOOLEAN flag) override;
    NTSTATUS ProgramFieldPlayback(ULONG address, ULONG componentBits, ULONG fieldMode, ULONG pitch,
                                  ULONG surfaceKind, PVOID* nextBuffer, ULONG positionArgument, BOOLEAN flag,
                                  BOOLEAN fieldFlag, LONG sourceLines, LONG destinationLines, LONG offset) override;
    NTSTATUS ProgramSecondWindow(ULONG address, ULONG componentBits, ULONG fieldMode, ULONG valueC,
                                 ULONG valueD) override;
    NTSTATUS ReportPosition(ULONG first, ULONG second) override;
    NTSTATUS SetColourMode(ULONG mode) override;
    NTSTATUS SetMode(ULONG mode) override;
    NTSTATUS GetCounters(ULONG* first, ULONG* second) override;
    NTSTATUS SetAncillaryWindows(const SKzkVideoStatusRecord* record) override;
    NTSTATUS Blank() override { return STATUS_SUCCESS; }
    NTSTATUS Unblank() override { return STATUS_SUCCESS; }

    // Listener: the output standard is copied when the output bit is set.
    NTSTATUS OnChannelStandards(ULONG directions, const SKzResolutionInfo* input, const SKzResolutionInfo* output,
                                ULONG channel) override;
    NTSTATUS OnGenlockStandard(const SKzResolutionInfo*, ULONG) override { return STATUS_NOT_IMPLEMENTED; }

    ULONG Granularity() const { return m_granularity; }
    ULONG Mode() const { return m_mode; }
    BOOLEAN OverrideActive() const { return m_overrideActive; }
    // Stored colour values A, B, C, D and the write mask.
    ULONG StoredColour(ULONG index) const { return index < 4 ? m_colours[index] : 0; }
    ULONG ColourMask() const { return m_colourMask; }
    const SKzResolutionInfo& OutputStandard() const { return m_outputStandard; }
    static LONG LiveCount();

protected:
    // Writes the stored colour values under the write mask, each with its enable bit.
    void WriteStoredColours();

    ULONG m_granularity;
    CKzkRegister* m_registers[keKzkVideoRegisterCount] = {};
    IKzkPlaybackProgress* m_progress = nullptr;
    ULONG m_colours[4] = {512, 512, 64, 0};
    ULONG m_colourMask = 15;
    BOOLEAN m_overrideActive = FALSE;
    ULONG m_mode = 0;
    BOOLEAN m_fieldPlayback = FALSE;
    BOOLEAN m_secondWindowDisabled = FALSE;
    SKzResolutionInfo m_outputStandard = {};
};

// The register values of a scaled output's timing, as SetOutputTiming writes them.
struct SKzkScaledTiming {
    ULONG scaledLines;  // h
    ULONG scaledWidth;  // l
    ULONG padding;      // m
    ULONG size;
    ULONG active;
    ULONG scaledSize;
    ULONG paddingWord;
    ULONG total;
    BOOLEAN paddingComputed;  // the padding came from the width (l - 320 <= 400)
};
// The scaled timing of a standard (its width, height and scan mode).
void KzkComputeScaledTiming(const SKzResolutionInfo* standard, SKzkScaledTiming* timing);

// A playback channel with its path's timing generator ("PlayCrtc") on keKzkVideoTiming and
// the seven timing registers of the scaled output; its register sequences run under its
// spin lock (the resource server, the family and the client may call at once).
class CKzkPlaybackCrtcChannel : public CKzkPlaybackChannel {
public:
    CKzkPlaybackCrtcChannel(CKzkDebugManager* manager, ULONG granularity)
        : CKzkPlaybackChannel(manager, granularity), m_crtc(manager, "PlayCrtc")
    {
    }

    // Timing register or any of the seven missing: STATUS_INVALID_DEVICE_STATE; a standard
    // whose size word is not 28: STATUS_INVALID_PARAMETER.
    NTSTATUS SetOutputTiming(const SKzResolutionInfo* standard, BOOLEAN scaled);
    // The family's colour writer (registers built from 0); controlBit ~0u leaves the control
    // register alone, otherwise its bits 30-31 become 2 OR controlBit. Nothing while the
    // client holds the path blanked.
    void SetColours(ULONG colour, BOOLEAN setValues, BOOLEAN dValue, BOOLEAN setD, ULONG controlBit);
    // The timing register's cached value AND NOT 1, then OR 1.
    void RestartTiming();
    void SetFamilyFlags(BOOLEAN blank, BOOLEAN keep)
    {
        m_familyBlank = blank;
        m_familyKeep = keep;
    }
    BOOLEAN ClientHold() const { return m_clientHold; }

    NTSTATUS Blank() override;
    NTSTATUS Unblank() override;
    // Output bit, under the spin lock: STATUS_UNSUCCESSFUL without the timing register;
    // restarts it with the output code; the output standard is copied.
    NTSTATUS OnChannelStandards(ULONG directions, const SKzResolutionInfo* input, const SKzResolutionInfo* output,
                                ULONG channel) override;

protected:
    // Under the spin lock: blank (control bit 29 cleared, custom timing) or restore (the
    // stored mode, the current output's code).
    void ApplyBlanking(bool blank);

    CKzkCrtc m_crtc;
    CKzkLock m_lock{keKzkLockSpin};
    BOOLEAN m_clientHold = FALSE;
    BOOLEAN m_familyBlank = FALSE;
    BOOLEAN m_familyKeep = FALSE;
};

// ---- Codec --------------------------------------------------------------------------------

// The family's buffer object of a codec path: operation 0 fails while the path is busy.
class IKzkCodecBuffer {
public:
    virtual NTSTATUS QueryIdle() = 0;
    virtual PVOID Buffer() = 0;

protected:
    ~IKzkCodecBuffer() = default;
};

class IKzkCodecChannel : public IKzkInterface {
public:
    // Forwarded to the controlled capture channel unless it runs (success, nothing done);
    // STATUS_UNSUCCESSFUL without one.
    virtual NTSTATUS ProgramCapture(ULONG address, ULONG componentBits, ULONG unused, ULONG fieldMode, ULONG pitch,
                                    ULONG surfaceKind) = 0;
    virtual NTSTATUS SetStandard(const SKzResolutionInfo* standard) = 0;
    virtual NTSTATUS ProgramRead(ULONG address, ULONG componentBits, ULONG fieldMode, ULONG pitch, ULONG surfaceKind,
                                 PVOID* nextBuffer, ULONG positionArgument, BOOLEAN flag) = 0;
    virtual NTSTATUS SetTiming(const SKzResolutionInfo* standard, BOOLEAN scaled) = 0;
    virtual NTSTATUS SetPosition(ULONG colour, BOOLEAN setValues, BOOLEAN dValue, BOOLEAN setD,
                                 ULONG controlBit) = 0;
    virtual NTSTATUS GetStoredValues(ULONGLONG* first, ULONG* second) = 0;
    virtual NTSTATUS GetBuffer(PVOID* buffer, ULONG* length) = 0;
    virtual BOOLEAN IsBusy() = 0;
    virtual NTSTATUS SetLowBits(ULONG value) = 0;
    virtual NTSTATUS SetEnable(BOOLEAN enable) = 0;
    virtual NTSTATUS SetReset(BOOLEAN reset) = 0;
    virtual NTSTATUS HoldCapture() = 0;
    virtual NTSTATUS ReleaseCapture() = 0;
    virtual NTSTATUS SetCaptureOverride(BOOLEAN value) = 0;
    virtual void SetModeValue(ULONG value) = 0;
    virtual ULONG GetModeValue() = 0;
    virtual void SetFlags(UCHAR first, UCHAR second) = 0;
    virtual UCHAR GetFirstFlag() = 0;
    virtual UCHAR GetSecondFlag() = 0;
    virtual NTSTATUS Pulse(ULONG value) = 0;
};

class CKzkCodecChannel : public TKzkBusService<IKzkCodecChannel> {
public:
    // Debug sections "CodecCtl" and the timing generator's "CodCrtc".
    explicit CKzkCodecChannel(CKzkDebugManager* manager);
    ~CKzkCodecChannel() override = default;

    void SetRegister(EKzkVideoRegister role, CKzkRegister* reg);
    CKzkRegister* Register(EKzkVideoRegister role) const
    {
        return role < keKzkVideoRegisterCount ? m_registers[role] : nullptr;
    }
    void SetCapture(CKzkCaptureChannel* capture) { m_capture = capture; }
    CKzkCaptureChannel* Capture() const { return m_capture; }
    // The audio capture path of the same box, kept for the family.
    void SetAudioCapture(IKzkInterface* audioCapture) { m_audioCapture = audioCapture; }
    IKzkInterface* AudioCapture() const { return m_audioCapture; }
    void SetBuffer(IKzkCodecBuffer* buffer, ULONG length)
    {
        m_buffer = buffer;
        m_bufferLength = length;
    }
    void SetStoredValues(ULONGLONG first, ULONG second)
    {
        m_storedFirst = first;
        m_storedSecond = second;
    }

    NTSTATUS ProgramCapture(ULONG address, ULONG componentBits, ULONG unused, ULONG fieldMode, ULONG pitch,
                            ULONG surfaceKind) override;
    NTSTATUS SetStandard(const SKzResolutionInfo* standard) override;
    NTSTATUS ProgramRead(ULONG address, ULONG componentBits, ULONG fieldMode, ULONG pitch, ULONG surfaceKind,
                         PVOID* nextBuffer, ULONG positionArgument, BOOLEAN flag) override;
    NTSTATUS SetTiming(const SKzResolutionInfo* standard, BOOLEAN scaled) override;
    NTSTATUS SetPosition(ULONG colour, BOOLEAN setValues, BOOLEAN dValue, BOOLEAN setD, ULONG controlBit) override;
    NTSTATUS GetStoredValues(ULONGLONG* first, ULONG* second) override;
    NTSTATUS GetBuffer(PVOID* buffer, ULONG* length) override;
    BOOLEAN IsBusy() override;
    NTSTATUS SetLowBits(ULONG value) override;
    NTSTATUS SetEnable(BOOLEAN enable) override;
    NTSTATUS SetReset(BOOLEAN reset) override;
    NTSTATUS HoldCapture() override;
    NTSTATUS ReleaseCapture() override;
    NTSTATUS SetCaptureOverride(BOOLEAN value) override;
    void SetModeValue(ULONG value) override { m_modeValue = value; }
    ULONG GetModeValue() override { return m_modeValue; }
    void SetFlags(UCHAR first, UCHAR second) override
    {
        m_firstFlag = first;
        m_secondFlag = second;
    }
    UCHAR GetFirstFlag() override { return m_firstFlag; }
    UCHAR GetSecondFlag() override { return m_secondFlag; }
    NTSTATUS Pulse(ULONG value) override;

    ULONG Granularity() const { return m_granularity; }
    ULONG DefaultValue() const { return m_default; }
    ULONG Limit() const { return m_limit; }

private:
    CKzkCrtc m_crtc;
    CKzkCaptureChannel* m_capture = nullptr;
    IKzkInterface* m_audioCapture = nullptr;
    CKzkRegister* m_registers[keKzkVideoRegisterCount] = {};
    IKzkCodecBuffer* m_buffer = nullptr;
    ULONG m_bufferLength = 0;
    ULONG m_modeValue = 0;
    UCHAR m_firstFlag = 0;
    UCHAR m_secondFlag = 0;
    ULONGLONG m_storedFirst = 0;
    ULONG m_storedSecond = 0;
    ULONG m_granularity = 32;
    ULONG m_default = 0x4000000;
    ULONG m_limit = 128;
};

// Shared by the playback and codec paths: the colour writer of two registers (first: A in
// bits 0-9 with enable bit 15, B in bits 16-25 with enable bit 31; second: C and D the same)
// for an override colour, built from 0.
void KzkWriteColourPair(CKzkRegister* first, CKzkRegister* second, const ULONG values[4], ULONG mask);
// The stored colour values (A, B, C, D) and mask of an override colour (see
// CKzkPlaybackChannel::SetOverrideColour).
void KzkOverrideColourValues(ULONG colour, BOOLEAN setValues, BOOLEAN dValue, BOOLEAN setD, ULONG values[4],
                             ULONG* mask);

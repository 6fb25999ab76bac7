// The timing objects of a board: the genlock reference generators and the generators of
// each input/output pair. A board family builds them with its board object, gives them
// their registers and registers them with the resource server as listeners; when a
// standard changes they stop their generator, write the new code and restart it. They
// are bus service objects and can also be handed to child drivers.
//
// Every register and pointer is null until the family sets it; the objects do not own them.
#pragma once

#include <wdm.h>

#include "KzkBusServices.h"
#include "KzkLock.h"
#include "KzkResourceServer.h"
#include "KzkVideoStandard.h"

class CKzkRegister;

// The wait after a genlock change, for the reference to settle.
constexpr ULONG kKzkGenlockSettleMilliseconds = 209;

// An object that follows a genlock generator (called after the generator was programmed):
// operation 0 is its deleting destructor, operation 1 the notification.
class IKzkGenlockFollower {
public:
    virtual ~IKzkGenlockFollower() = default;
    virtual NTSTATUS FollowGenlock(const SKzResolutionInfo* standard, ULONG argument) = 0;
};

// The family's chained callback of a channel notification (operation 0).
class IKzkChannelCallback {
public:
    virtual NTSTATUS OnChannelStandards(ULONG directions, const SKzResolutionInfo* input,
                                        const SKzResolutionInfo* output, ULONG channel) = 0;

protected:
    ~IKzkChannelCallback() = default;
};

// A service that depends on an output's standard (operation 3, after slots 0-2): told
// (output standard, 0, channel number) after the output was restarted; its result is
// ignored.
class IKzkOutputStandardService : public IKzkInterface {
public:
    virtual NTSTATUS OnOutputStandard(const SKzResolutionInfo* output, ULONG reserved, ULONG channel) = 0;
};

// The base of every timing object: a deleting destructor and a debug section named by the
// derived class. Also the register sequences the timing objects and the video channels
// share.
class CKzkCrtc : public CKzkPoolObject {
public:
    CKzkCrtc(CKzkDebugManager* manager, const char* name);
    ~CKzkCrtc() override = default;
    CKzkCrtc(const CKzkCrtc&) = delete;
    CKzkCrtc& operator=(const CKzkCrtc&) = delete;

    CKzkDebugSection& CrtcDebug() { return m_crtcDebug; }

    // Restarts the generator of an output control register with a code: cached AND NOT 1
    // (stopped), that value with bits 4-8 = code, then the same plus 1 (started).
    static void RestartWithCode(CKzkRegister* control, ULONG code);
    // Input side: cached AND NOT 1, then that value with bits 4-8 = code and bit 0 set.
    static void StartWithCode(CKzkRegister* control, ULONG code);
    // Genlock control word: bits 8-12 = code, bit 0 = integer-rate flag, the other bits as
    // cached; STATUS_UNSUCCESSFUL when the write fails.
    static NTSTATUS WriteGenlockControl(CKzkRegister* control, const SKzResolutionInfo* standard);
    // Input standard register (bits 0-4 = code) and input pulse (0 then 1), each when given.
    static void LoadInputStandard(CKzkRegister* standardRegister, CKzkRegister* pulse, ULONG code);

protected:
    CKzkKernelDebugSection m_crtcDebug;
};

// The timing objects' shape: the standard listener as public interface, forwarded to the
// reference-counted base; a release to 0 never deletes. The slot a variant does not
// serve returns STATUS_NOT_IMPLEMENTED.
class CKzkTimingObject : public CKzkCrtc, public TKzkInterfaceObject<IKzkStandardListener> {
public:
    CKzkTimingObject(CKzkDebugManager* manager, const char* name) : CKzkCrtc(manager, name) {}

    IKzkStandardListener* Interface() { return this; }

    NTSTATUS OnChannelStandards(ULONG directions, const SKzResolutionInfo* input, const SKzResolutionInfo* output,
                                ULONG channel) override;
    NTSTATUS OnGenlockStandard(const SKzResolutionInfo* standard, ULONG argument) override;
};

// ---- Genlock generators (slot 4) ----------------------------------------------------------

// "GenCrtc": the control register gets the code in bits 8-12 and the integer-rate flag in
// bit 0, then the reference is given 209 ms to settle.
class CKzkGenlockCrtc : public CKzkTimingObject {
public:
    explicit CKzkGenlockCrtc(CKzkDebugManager* manager) : CKzkTimingObject(manager, "GenCrtc") {}

    void SetControlRegister(CKzkRegister* control) { m_control = control; }
    CKzkRegister* ControlRegister() const { return m_control; }

    NTSTATUS OnGenlockStandard(const SKzResolutionInfo* standard, ULONG argument) override;

protected:
    CKzkRegister* m_control = nullptr;
};

// "GenCrtc" with a follower told after the control register (STATUS_UNSUCCESSFUL without
// the register or when the follower fails).
class CKzkGenlockFollowCrtc : public CKzkTimingObject {
public:
    explicit CKzkGenlockFollowCrtc(CKzkDebugManager* manager) : CKzkTimingObject(manager, "GenCrtc") {}

    void SetControlRegister(CKzkRegister* control) { m_control = control; }
    void SetFollower(IKzkGenlockFollower* follower) { m_follower = follower; }

    NTSTATUS OnGenlockStandard(const SKzResolutionInfo* standard, ULONG argument) override;

protected:
    CKzkRegister* m_control = nullptr;
    IKzkGenlockFollower* m_follower = nullptr;
};

// The family's genlock generator with delays (named by the family): the optional mode
// register (bits 0-4 = code, bit 16 cleared, for codes 16 and 17 only), the delay register
// (bits 0-4 = code), the control register as the genlock generator, then the follower.
class CKzkGenlockDelayCrtc : public CKzkTimingObject {
public:
    CKzkGenlockDelayCrtc(CKzkDebugManager* manager, const char* name) : CKzkTimingObject(manager, name) {}

    void SetRegisters(CKzkRegister* mode, CKzkRegister* delay, CKzkRegister* control)
    {
        m_mode = mode;
        m_delay = delay;
        m_control = control;
    }
    void SetFollower(IKzkGenlockFollower* follower) { m_follower = follower; }

    NTSTATUS OnGenlockStandard(const SKzResolutionInfo* standard, ULONG argument) override;

protected:
    CKzkRegister* m_mode = nullptr;
    CKzkRegister* m_delay = nullptr;
    CKzkRegister* m_control = nullptr;
    IKzkGenlockFollower* m_follower = nullptr;
};

// ---- Input/output generators (slot 3) -----------------------------------------------------
// Each variant numbers its objects from 1 by the count of its kind alive ("IOCrtc_" + n).

// Output bit: restart the output with its code (STATUS_UNSUCCESSFUL without the output
// control register), then tell the output dependent service. Every notification then
// reaches the chained callback.
class CKzkIoCallbackCrtc : public CKzkTimingObject {
public:
    explicit CKzkIoCallbackCrtc(CKzkDebugManager* manager);
    ~CKzkIoCallbackCrtc() override;

    void SetOutputControlRegister(CKzkRegister* control) { m_outputControl = control; }
    void SetCallback(IKzkChannelCallback* callback) { m_callback = callback; }
    void SetOutputService(IKzkOutputStandardService* service) { m_outputService = service; }
    static LONG LiveCount();

    NTSTATUS OnChannelStandards(ULONG directions, const SKzResolutionInfo* input, const SKzResolutionInfo* output,
                                ULONG channel) override;

protected:
    CKzkRegister* m_outputControl = nullptr;
    IKzkChannelCallback* m_callback = nullptr;
    IKzkOutputStandardService* m_outputService = nullptr;
};

// Input bit: start the input control register with the input code. Output bit, under the
// object's spin lock (the family restarts the output from other paths too): restart the
// output with its code. A missing register gives STATUS_UNSUCCESSFUL.
class CKzkIoLockCrtc : public CKzkTimingObject {
public:
    explicit CKzkIoLockCrtc(CKzkDebugManager* manager);
    ~CKzkIoLockCrtc() override;

    void SetRegisters(CKzkRegister* outputControl, CKzkRegister* inputControl)
    {
        m_outputControl = outputControl;
        m_inputControl = inputControl;
    }
    // Under the spin lock: the output control register's cached value with bit 0 cleared,
    // then with bit 0 set.
    void RestartOutput();
    static LONG LiveCount();

    NTSTATUS OnChannelStandards(ULONG directions, const SKzResolutionInfo* input, const SKzResolutionInfo* output,
                                ULONG channel) override;

protected:
    CKzkRegister* m_outputControl = nullptr;
    CKzkRegister* m_inputControl = nullptr;
    CKzkLock m_lock{keKzkLockSpin};
};

// Input bit: the input standard register and the input pulse, each when present. Output
// bit: as the generator with callback. Then the chained callback.
class CKzkIoFullCrtc : public CKzkTimingObject {
public:
    explicit CKzkIoFullCrtc(CKzkDebugManager* manager);
    ~CKzkIoFullCrtc() override;

    void SetRegisters(CKzkRegister* outputControl, CKzkRegister* inputPulse, CKzkRegister* inputStandard)
    {
        m_outputControl = outputControl;
        m_inputPulse = inputPulse;
        m_inputStandard = inputStandard;
    }
    void SetCallback(IKzkChannelCallback* callback) { m_callback = callback; }
    void SetOutputService(IKzkOutputStandardService* service) { m_outputService = service; }
    static LONG LiveCount();

    NTSTATUS OnChannelStandards(ULONG directions, const SKzResolutionInfo* input, const SKzResolutionInfo* output,
                                ULONG channel) override;

protected:
    CKzkRegister* m_outputControl = nullptr;
    CKzkRegister* m_inputPulse = nullptr;
    CKzkRegister* m_inputStandard = nullptr;
    IKzkChannelCallback* m_callback = nullptr;
    IKzkOutputStandardService* m_outputService = nullptr;
};

// The family's input generator (named by the family): input bit as the full generator's,
// then the chained callback.
class CKzkInputCrtc : public CKzkTimingObject {
public:
    CKzkInputCrtc(CKzkDebugManager* manager, const char* name) : CKzkTimingObject(manager, name) {}

    void SetRegisters(CKzkRegister* inputPulse, CKzkRegister* inputStandard)
    {
        m_inputPulse = inputPulse;
        m_inputStandard = inputStandard;
    }
    void SetCallback(IKzkChannelCallback* callback) { m_callback = callback; }

    NTSTATUS OnChannelStandards(ULONG directions, const SKzResolutionInfo* input, const SKzResolutionInfo* output,
                                ULONG channel) override;

protected:
    CKzkRegister* m_inputPulse = nullptr;
    CKzkRegister* m_inputStandard = nullptr;
    IKzkChannelCallback* m_callback = nullptr;
};

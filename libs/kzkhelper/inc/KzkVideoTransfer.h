// The video transfer services of a board bus: the named transfer controller, which moves
// a rectangle of a surface from one place of on-board memory to another with scaling
// words its caller computed, and the board scaler, which computes those words itself from
// the two rectangles. Both are FIFO DMA engines: a transfer is a set of register writes
// ended by the command word and takes one command slot.
#pragma once

#include <wdm.h>

#include "KzkBusBuild.h"
#include "KzkBusServices.h"
#include "KzkStatus.h"

// "LQ Scaler error: invalid rectangle"
#define kKzkStatusInvalidRectangle KZ_NTSTATUS(0xE312A000u)
// "LQ Scaler error: invalid horizontal scaling factor"
#define kKzkStatusInvalidHzScalingFactor KZ_NTSTATUS(0xE312A001u)
// "LQ Scaler error: invalid vertical scaling factor"
#define kKzkStatusInvalidVtScalingFactor KZ_NTSTATUS(0xE312A002u)

// The kernel's view of the engine's 152-byte surface buffer description: the members the
// transfer services read, at their byte offsets; the rest is carried unchanged.
struct SKzkSurfaceBufferDescription {
    ULONG size;  // 152
    ULONG reserved0[2];
    ULONG height;  // lines
    ULONG reserved1;
    ULONG destinationPitch;  // bytes per line when the surface is written
    ULONG sourcePitch;       // bytes per line when the surface is read
    ULONG reserved2;
    ULONG componentBitCount;  // 8 or 10
    ULONG reserved3[2];
    ULONG layout;  // compared between source and destination; 2 selects a command bit
    ULONG format;  // EKzkSurfaceFormat
    ULONG reserved4[2];
    ULONG polarity;  // 1 and 2 one field, 4 a whole frame
    ULONG reserved5[3];
    UCHAR fieldFlag;  // the surface holds one field of an interlaced frame
    UCHAR reserved6;
    UCHAR alphaFlag;
    UCHAR reserved7[49];
    ULONG onBoardOffset;  // byte offset in on-board memory
    UCHAR reserved8[20];
};
static_assert(sizeof(SKzkSurfaceBufferDescription) == 152, "surface buffer description");
static_assert(offsetof(SKzkSurfaceBufferDescription, height) == 12, "surface buffer description");
static_assert(offsetof(SKzkSurfaceBufferDescription, destinationPitch) == 20, "surface buffer description");
static_assert(offsetof(SKzkSurfaceBufferDescription, sourcePitch) == 24, "surface buffer description");
static_assert(offsetof(SKzkSurfaceBufferDescription, componentBitCount) == 32, "surface buffer description");
static_assert(offsetof(SKzkSurfaceBufferDescription, layout) == 44, "surface buffer description");
static_assert(offsetof(SKzkSurfaceBufferDescription, format) == 48, "surface buffer description");
static_assert(offsetof(SKzkSurfaceBufferDescription, polarity) == 60, "surface buffer description");
static_assert(offsetof(SKzkSurfaceBufferDescription, fieldFlag) == 76, "surface buffer description");
static_assert(offsetof(SKzkSurfaceBufferDescription, alphaFlag) == 78, "surface buffer description");
static_assert(offsetof(SKzkSurfaceBufferDescription, onBoardOffset) == 128, "surface buffer description");

// The surface formats of the engine's enumeration that the transfer services know.
enum EKzkSurfaceFormat : ULONG {
    keKzkFormatYUYV422 = 5,
    keKzkFormatYUAYVA4224 = 6,
    keKzkFormatBGRAGraphic = 38,
    keKzkFormatBGRAVideo = 39,
    keKzkFormatV210 = 53,
    keKzkFormat2VUY = 54,
};

constexpr ULONG kKzkPolarityFrame = 4;

// A rectangle of a surface (20 bytes); the end line and end pixel are exclusive.
struct SKzkScaleRectangle {
    ULONG reserved;
    ULONG firstLine;
    ULONG endLine;
    ULONG firstPixel;
    ULONG endPixel;
};
static_assert(sizeof(SKzkScaleRectangle) == 20, "rectangle record");

// A scale request (400 bytes).
struct SKzkScaleRequest {
    ULONG size;  // 400 (not examined)
    ULONG fieldRequest;  // non-zero: request kind 2
    SKzkSurfaceBufferDescription source;
    SKzkSurfaceBufferDescription destination;
    SKzkScaleRectangle sourceRectangle;
    SKzkScaleRectangle destinationRectangle;
    ULONG fieldSelectorA;
    ULONG reserved0;
    ULONG fieldSelectorB;
    ULONG reserved1;
    ULONG filterTaps;  // 20 from ScaleSurfaces
    ULONG reserved2[4];
    ULONG extraMode;   // mode of the optional extra register: 1, 2 or 3
    ULONG frameRequest;  // 2: request kind 4
    ULONG extraValue;  // low 4 bits of the extra register in mode 3
};
static_assert(sizeof(SKzkScaleRequest) == 400, "scale request record");
static_assert(offsetof(SKzkScaleRequest, destination) == 160, "scale request record");
static_assert(offsetof(SKzkScaleRequest, sourceRectangle) == 312, "scale request record");
static_assert(offsetof(SKzkScaleRequest, destinationRectangle) == 332, "scale request record");
static_assert(offsetof(SKzkScaleRequest, fieldSelectorA) == 352, "scale request record");
static_assert(offsetof(SKzkScaleRequest, fieldSelectorB) == 360, "scale request record");
static_assert(offsetof(SKzkScaleRequest, filterTaps) == 368, "scale request record");
static_assert(offsetof(SKzkScaleRequest, extraMode) == 388, "scale request record");
static_assert(offsetof(SKzkScaleRequest, frameRequest) == 392, "scale request record");
static_assert(offsetof(SKzkScaleRequest, extraValue) == 396, "scale request record");

// The scaling words between two rectangles: factors are 16.16 output-per-input ratios,
// steps input-per-output ratios scaled by 2^19.
struct SKzkScaling {
    ULONG horizontalFactor;
    ULONG horizontalStep;
    ULONG verticalFactor;
    ULONG verticalStep;
    ULONG verticalPhase;
};

// Computes the scaling of a request kind (1 to 4). Rectangles with no lines or pixels,
// or whose end lies before their start, give kKzkStatusInvalidRectangle before anything is
// divided; factors out of range kKzkStatusInvalidHzScalingFactor or
// kKzkStatusInvalidVtScalingFactor. The scaling is cleared first.
NTSTATUS ComputeScaling(ULONG kind, const SKzkSurfaceBufferDescription* source, const SKzkScaleRectangle* sourceRectangle,
                        const SKzkSurfaceBufferDescription* destination,
                        const SKzkScaleRectangle* destinationRectangle, SKzkScaling* scaling);

// Units per line of a source of the pitch (what the source geometry register takes).
ULONG KzkSourceUnitsPerLine(const SKzkSurfaceBufferDescription* source);
// Bytes of a run of pixels of a destination.
ULONG KzkDestinationRunBytes(const SKzkSurfaceBufferDescription* destination, ULONG pixels);

// Registers of a named transfer controller, in their stored order.
enum EKzkVideoTransferRegister : ULONG {
    keKzkVtDestinationAddress = 0,
    keKzkVtDestinationControl,
    keKzkVtSourceAddress,
    keKzkVtPairA,
    keKzkVtCommand,
    keKzkVtSourceSpan,
    keKzkVtSourceGeometry,
    keKzkVtPairB,
    keKzkVtHorizontalFactor,
    keKzkVtVerticalFactor,
    keKzkVtHorizontalStep,
    keKzkVtVerticalPhase,
    keKzkVtVerticalStep,
    keKzkVtWordTable0,
    keKzkVtWordTable1,
    keKzkVtWordTable2,
    keKzkVtWordTable3,
    keKzkVtDestinationLines,  // board scaler
    keKzkVtExtra,             // board scaler, optional
    keKzkVtRegisterCount,
};

// The named transfer controller's second interface.
class IKzkNamedTransferController : public IKzkInterface {
public:
    // Programs one transfer with ready-made scaling words. The rectangles' first lines may
    // be advanced to reach an aligned start. STATUS_INVALID_PARAMETER for a surface beyond
    // its limit, a start that cannot be aligned, an unsupported format or bit count, an odd
    // width where the format needs pairs, or a rectangle whose end lies before its start;
    // STATUS_DEVICE_NOT_READY while registers are missing.
    virtual NTSTATUS ProgramVideoTransfer(const SKzkSurfaceBufferDescription* source, SKzkScaleRectangle* sourceRectangle,
                                          const SKzkSurfaceBufferDescription* destination,
                                          SKzkScaleRectangle* destinationRectangle, ULONG horizontalFactor,
                                          ULONG horizontalStep, ULONG verticalFactor, ULONG verticalPhase,
                                          ULONG verticalStep) = 0;
    // Does nothing; 0.
    virtual NTSTATUS Reserved() = 0;
    virtual NTSTATUS SetPairWords(ULONG a, ULONG b, ULONG c, ULONG d, ULONG flags) = 0;
    // STATUS_INVALID_PARAMETER unless the count is 4.
    virtual NTSTATUS WriteWordTable(const ULONG* table, ULONG count) = 0;
    virtual ULONG ReadCounter() = 0;
    virtual ULONG GetCapacity() = 0;
    virtual ULONG TakeDelta() = 0;
};

class CKzkNamedTransferController : public CKzkFifoDma, public IKzkNamedTransferController {
public:
    // The debug section takes the name. The video bus build names it "LQScaler", limits
    // surfaces to 128 MiB and has no vertical-step scaling; the build is the driver's.
    CKzkNamedTransferController(CKzkDebugManager* manager, const char* name, EKzkBusBuild build = KzkGetBusBuild());
    ~CKzkNamedTransferController() override;

    // Stores the registers (the word table is set with SetRegister), the alignments (0 is
    // taken as 1) and the limits, sets the feature flags of the build and returns the
    // counter configuration's status.
    NTSTATUS Initialize(CKzkRegister* destinationAddress, CKzkRegister* destinationControl, CKzkRegister* sourceAddress,
                        CKzkRegister* pairA, CKzkRegister* command, CKzkRegister* sourceSpan,
                        CKzkRegister* sourceGeometry, CKzkRegister* pairB, CKzkRegister* horizontalFactor,
                        CKzkRegister* verticalFactor, CKzkRegister* horizontalStep, CKzkRegister* verticalPhase,
                        CKzkRegister* verticalStep, ULONG destinationAlignment, ULONG ignored0,
                        ULONG sourceAlignment, ULONG ignored1, const SKzkCounterSource* counter);

    // Stores one register (index an EKzkVideoTransferRegister); false for a bad index.
    bool SetRegister(ULONG index, CKzkRegister* reg);
    CKzkRegister* Register(ULONG index) const { return index < keKzkVtRegisterCount ? m_registers[index] : nullptr; }

    NTSTATUS QueryInterface(REFGUID iid, IKzkInterface** object) override
    {
        return CKzkFifoDma::QueryInterface(iid, object);
    }
    LONG AddRef() override { return CKzkFifoDma::AddRef(); }
    LONG Release() override { return CKzkFifoDma::Release(); }
    ULONG ReadCounter() override { return CKzkFifoDma::ReadCounter(); }
    ULONG GetCapacity() override { return CKzkFifoDma::GetCapacity(); }
    ULONG TakeDelta() override { return CKzkFifoDma::TakeDelta(); }

    NTSTATUS ProgramVideoTransfer(const SKzkSurfaceBufferDescription* source, SKzkScaleRectangle* sourceRectangle,
                                  const SKzkSurfaceBufferDescription* destination,
                                  SKzkScaleRectangle* destinationRectangle, ULONG horizontalFactor,
                                  ULONG horizontalStep, ULONG verticalFactor, ULONG verticalPhase,
                                  ULONG verticalStep) override;
    NTSTATUS Reserved() override { return STATUS_SUCCESS; }
    NTSTATUS SetPairWords(ULONG a, ULONG b, ULONG c, ULONG d, ULONG flags) override;
    NTSTATUS WriteWordTable(const ULONG* table, ULONG count) override;

    IKzkFifoDma* FifoInterface() { return static_cast<IKzkFifoDma*>(this); }
    IKzkNamedTransferController* TransferInterface() { return static_cast<IKzkNamedTransferController*>(this); }

    EKzkBusBuild Build() const { return m_build; }
    CKzkDebugSection& NamedDebug() { return m_namedDebug; }
    ULONG SourceAlignment() const { return m_sourceAlignment; }
    ULONG DestinationAlignment() const { return m_destinationAlignment; }
    ULONG SourceLimit() const { return m_sourceLimit; }
    ULONG DestinationLimit() const { return m_destinationLimit; }
    bool ExtendedScaling() const { return m_extendedScaling; }
    bool VerticalStepScaling() const { return m_verticalStep; }

protected:
    // Places a rectangle of a surface: the on-board offset must be below the limit; the
    // first line is advanced while the start is not aligned. The start address.
    static NTSTATUS PlaceRectangle(const SKzkSurfaceBufferDescription* surface, SKzkScaleRectangle* rectangle,
                                   ULONG pitch, ULONG alignment, ULONG limit, ULONG* start);
    // Whether each of the registers is present.
    bool HasRegisters(const ULONG* indexes, ULONG count) const;
    // The offset-44 rule of the command word.
    static ULONG ApplyLayoutBits(ULONG command, const SKzkSurfaceBufferDescription* source,
                                 const SKzkSurfaceBufferDescription* destination);
    void Write(ULONG index, ULONG value);
    // Mode 1 counts the command slot the transfer is about to take.
    void TakeSlotForTransfer();

    EKzkBusBuild m_build;
    CKzkKernelDebugSection m_namedDebug;
    CKzkRegister* m_registers[keKzkVtRegisterCount] = {};
    ULONG m_sourceAlignment = 0;
    ULONG m_sourceLimit = 0;
    ULONG m_destinationAlignment = 0;
    ULONG m_destinationLimit = 0;
    bool m_extendedScaling = false;
    bool m_verticalStep = false;
};

// The board scaler's second interface.
class IKzkBoardScaler : public IKzkInterface {
public:
    // Scales the source rectangle into the destination rectangle (request kind 1); the
    // caller's rectangles are not changed.
    virtual NTSTATUS ScaleSurfaces(const SKzkSurfaceBufferDescription* source, const SKzkScaleRectangle* sourceRectangle,
                                   const SKzkSurfaceBufferDescription* destination,
                                   const SKzkScaleRectangle* destinationRectangle) = 0;
    // Scales a request as kind 2, 4 or 3 (its rectangles' first lines may be advanced).
    virtual NTSTATUS ScaleRequest(SKzkScaleRequest* request) = 0;
    virtual NTSTATUS SetPairWords(ULONG a, ULONG b, ULONG c, ULONG d, ULONG flags) = 0;
    // Does nothing; 0.
    virtual NTSTATUS Reserved() = 0;
    virtual ULONG ReadCounter() = 0;
    virtual ULONG GetCapacity() = 0;
    virtual ULONG TakeDelta() = 0;
};

class CKzkBoardScaler : public CKzkNamedTransferController, public IKzkBoardScaler {
public:
    explicit CKzkBoardScaler(CKzkDebugManager* manager, EKzkBusBuild build = KzkGetBusBuild());
    ~CKzkBoardScaler() override;

    // The thirteen registers of the named controller with the destination lines register
    // third; the extra register is cleared (SetRegister gives it).
    NTSTATUS Initialize(CKzkRegister* destinationAddress, CKzkRegister* destinationControl,
                        CKzkRegister* destinationLines, CKzkRegister* sourceAddress, CKzkRegister* pairA,
                        CKzkRegister* command, CKzkRegister* sourceSpan, CKzkRegister* sourceGeometry,
                        CKzkRegister* pairB, CKzkRegister* horizontalFactor, CKzkRegister* verticalFactor,
                        CKzkRegister* horizontalStep, CKzkRegister* verticalPhase, CKzkRegister* verticalStep,
                        ULONG unused0, ULONG unused1, ULONG unused2, ULONG unused3, ULONG unused4,
                        const SKzkCounterSource* counter);

    NTSTATUS QueryInterface(REFGUID iid, IKzkInterface** object) override
    {
        return CKzkFifoDma::QueryInterface(iid, object);
    }
    LONG AddRef() override { return CKzkFifoDma::AddRef(); }
    LONG Release() override { return CKzkFifoDma::Release(); }
    ULONG ReadCounter() override { return CKzkFifoDma::ReadCounter(); }
    ULONG GetCapacity() override { return CKzkFifoDma::GetCapacity(); }
    ULONG TakeDelta() override { return CKzkFifoDma::TakeDelta(); }
    NTSTATUS SetPairWords(ULONG a, ULONG b, ULONG c, ULONG d, ULONG flags) override
    {
        return CKzkNamedTransferController::SetPairWords(a, b, c, d, flags);
    }
    NTSTATUS Reserved() override { return STATUS_SUCCESS; }

    NTSTATUS ScaleSurfaces(const SKzkSurfaceBufferDescription* source, const SKzkScaleRectangle* sourceRectangle,
                           const SKzkSurfaceBufferDescription* destination,
                           const SKzkScaleRectangle* destinationRectangle) override;
    NTSTATUS ScaleRequest(SKzkScaleRequest* request) override;

    // Scales a request as the kind (1 to 4).
    NTSTATUS Scale(SKzkScaleRequest* request, ULONG kind);

    IKzkBoardScaler* ScalerInterface() { return static_cast<IKzkBoardScaler*>(this); }

private:
    CKzkKernelDebugSection m_scalerDebug;
};

// The records of the engine's data model: the synchronisation record of every AV content
// and the records with which its driver side creates, releases and links synchronisation
// objects; the surface and audio-samples descriptions that clients, surface memories and
// the board drivers exchange; and the driver requests built from them. Every record starts
// with its own byte size, set by the caller and checked by the callee.
#pragma once

#include <cstddef>

#include <kzwin/types.h>

// Kinds of AV content, given by the owner of the content core.
enum EKzAVContentKind : ULONG
{
    keKzAVContentDescribed = 1,  // memory created from a description
    keKzAVContentUserBuffer = 2,  // no memory until the user assigns a buffer
    keKzAVContentAlias = 3,  // borrows the memory of another content, its reference
    keKzAVContentOnBoardStream = 4,  // on-board buffer described later by another component
};

// Alias types, kept at offset 188 of the synchronisation record.
enum EKzAliasType : ULONG
{
    keKzAliasNone = 0,
    keKzAliasReadWrite = 1,
    keKzAliasReadOnly = 2,
};

// Record kinds of a synchronisation object creation request.
enum EKzSynchroObjectKind : ULONG
{
    keKzSynchroObjectNormal = 1,
    keKzSynchroObjectAlias = 2,  // may follow another object
    keKzSynchroObjectNoEvents = 3,  // an object without done events
};

// Memory locations of AV contents.
enum EKzMemoryLocation : ULONG
{
    keKzMemoryHost = 1,  // host memory allocated by the engine
    keKzMemoryGraphic1 = 2,  // 2 to 4: GPU surfaces
    keKzMemoryGraphic2 = 3,
    keKzMemoryGraphic3 = 4,
    keKzMemoryOnBoard = 5,
    keKzMemoryUser = 6,  // caller memory
    keKzMemoryHostGPU = 7,  // host memory owned by the 3D device
    keKzMemoryGraphicDX1 = 8,  // 8 to 10: Direct3D surfaces
    keKzMemoryGraphicDX2 = 9,
    keKzMemoryGraphicDX3 = 10,
};

#pragma pack(push, 4)

// The 64-byte block of the synchronisation record that the surface reads and writes (the
// board drivers' write information); its first word holds its size.
struct SKzSynchroStatusBlock
{
    DWORD dwSize;  // 64
    BYTE abData[60];
};

static_assert(sizeof(SKzSynchroStatusBlock) == 64);

// One AV content's synchronisation record, shared with the driver side (the miscellaneous
// kernel driver or the software driver manager) and with the processes that hold aliases
// of the content. The counts and errors change only with interlocked operations; time
// values are raw performance-counter readings.
struct SKzSynchroObjectRecord
{
    DWORD dwSize;  // 192
    ULONGLONG ui64TimeStamp;  // opaque, set and read by clients
    LONG lReadCount;
    LONG lWriteCount;
    LONG lLastError;  // stored form: bit 30 added to codes without bit 29
    LONG lSecondError;  // stored form; the driver side's status code
    LONG lStatusWord;
    ULONGLONG ui64StatusValue;
    LONG lStatusFlags;  // qualify the status value
    SKzSynchroStatusBlock sStatusBlock;
    ULONGLONG ui64WriteStartCounter;  // of the first start mark
    ULONGLONG ui64WriteStopCounter;  // of the latest stop mark
    ULONGLONG aui64FieldWriteStartCounter[3];
    ULONGLONG aui64FieldWriteStopCounter[3];
    LONG lStartMarkCount;  // 0 to 3
    LONG lStopMarkCount;  // 0 to 3: the field count
    ULONGLONG ui64ReferenceId;  // synchronisation object of the referenced content
    LONG lAliasType;  // EKzAliasType
};

static_assert(sizeof(SKzSynchroObjectRecord) == 192);
static_assert(offsetof(SKzSynchroObjectRecord, ui64TimeStamp) == 4);
static_assert(offsetof(SKzSynchroObjectRecord, lReadCount) == 12);
static_assert(offsetof(SKzSynchroObjectRecord, lWriteCount) == 16);
static_assert(offsetof(SKzSynchroObjectRecord, lLastError) == 20);
static_assert(offsetof(SKzSynchroObjectRecord, lSecondError) == 24);
static_assert(offsetof(SKzSynchroObjectRecord, lStatusWord) == 28);
static_assert(offsetof(SKzSynchroObjectRecord, ui64StatusValue) == 32);
static_assert(offsetof(SKzSynchroObjectRecord, lStatusFlags) == 40);
static_assert(offsetof(SKzSynchroObjectRecord, sStatusBlock) == 44);
static_assert(offsetof(SKzSynchroObjectRecord, ui64WriteStartCounter) == 108);
static_assert(offsetof(SKzSynchroObjectRecord, ui64WriteStopCounter) == 116);
static_assert(offsetof(SKzSynchroObjectRecord, aui64FieldWriteStartCounter) == 124);
static_assert(offsetof(SKzSynchroObjectRecord, aui64FieldWriteStopCounter) == 148);
static_assert(offsetof(SKzSynchroObjectRecord, lStartMarkCount) == 172);
static_assert(offsetof(SKzSynchroObjectRecord, lStopMarkCount) == 176);
static_assert(offsetof(SKzSynchroObjectRecord, ui64ReferenceId) == 180);
static_assert(offsetof(SKzSynchroObjectRecord, lAliasType) == 188);

#pragma pack(pop)

// Size of the event-name fields of a creation request.
constexpr SIZE_T KZ_SYNCHRO_EVENT_NAME_BYTES = 64;

// In and out of the create request 0x900A240C; the caller zero-fills it, sets its size and
// the record kind.
struct SKzSynchroObjectCreate
{
    DWORD dwSize;  // 152
    CHAR szWriteDoneEventName[KZ_SYNCHRO_EVENT_NAME_BYTES];  // out, zero-terminated, without "Global\"
    CHAR szReadDoneEventName[KZ_SYNCHRO_EVENT_NAME_BYTES];  // out
    DWORD dwRecordKind;  // in: EKzSynchroObjectKind
    ULONGLONG ui64RecordAddress;  // out: the SKzSynchroObjectRecord in this process
    ULONGLONG ui64Identifier;  // out: the synchronisation object identifier
};

static_assert(sizeof(SKzSynchroObjectCreate) == 152);
static_assert(offsetof(SKzSynchroObjectCreate, szWriteDoneEventName) == 4);
static_assert(offsetof(SKzSynchroObjectCreate, szReadDoneEventName) == 68);
static_assert(offsetof(SKzSynchroObjectCreate, dwRecordKind) == 132);
static_assert(offsetof(SKzSynchroObjectCreate, ui64RecordAddress) == 136);
static_assert(offsetof(SKzSynchroObjectCreate, ui64Identifier) == 144);

// Input of the release (0x900A2410) and write-completed (0x900A2414) requests.
struct SKzSynchroObjectId
{
    DWORD dwSize;  // 16
    DWORD dwReserved;  // 0
    ULONGLONG ui64Identifier;
};

static_assert(sizeof(SKzSynchroObjectId) == 16);
static_assert(offsetof(SKzSynchroObjectId, ui64Identifier) == 8);

// In and out of the assign-alias (0x900A2418) and flush-alias (0x900A241C) requests.
struct SKzSynchroObjectAlias
{
    DWORD dwSize;  // 24
    DWORD dwReserved;  // 0
    ULONGLONG ui64AliasIdentifier;
    ULONGLONG ui64ReferenceIdentifier;
};

static_assert(sizeof(SKzSynchroObjectAlias) == 24);
static_assert(offsetof(SKzSynchroObjectAlias, ui64AliasIdentifier) == 8);
static_assert(offsetof(SKzSynchroObjectAlias, ui64ReferenceIdentifier) == 16);

// Given by clients to create or redescribe a surface. All words are 32-bit.
struct SKzCreateSurfaceDescription
{
    DWORD dwSize;  // 72
    ULONG ulWidth;
    ULONG ulHeight;
    ULONG ulDepth;
    ULONG ulComponentBitCount;
    ULONG ulSampleWord;
    ULONG ulSurfaceFormat;
    ULONG ulSurfaceType;
    ULONG ulMemoryLocation;  // EKzMemoryLocation
    ULONG ulPolarity;  // 1 to 5
    ULONG ulImageOrigin;
    ULONG ulAttributeWord;
    FLOAT fOriginX;
    FLOAT fOriginY;
    BYTE bAttributeFlag;
    BYTE bShapedVideo;
    BYTE abUnused[14];
};

static_assert(sizeof(SKzCreateSurfaceDescription) == 72);
static_assert(offsetof(SKzCreateSurfaceDescription, ulSampleWord) == 20);
static_assert(offsetof(SKzCreateSurfaceDescription, ulMemoryLocation) == 32);
static_assert(offsetof(SKzCreateSurfaceDescription, ulPolarity) == 36);
static_assert(offsetof(SKzCreateSurfaceDescription, ulAttributeWord) == 44);
static_assert(offsetof(SKzCreateSurfaceDescription, fOriginX) == 48);
static_assert(offsetof(SKzCreateSurfaceDescription, bAttributeFlag) == 56);
static_assert(offsetof(SKzCreateSurfaceDescription, bShapedVideo) == 57);

// The description a surface reports.
struct SKzSurfaceDescription
{
    DWORD dwSize;  // 88
    ULONG ulWidth;
    ULONG ulHeight;
    ULONG ulDepth;
    ULONG ulRowLength;  // bytes
    ULONG ulPitch;  // bytes
    ULONG ulImageSize;  // bytes
    ULONG ulComponentBitCount;
    ULONG ulSampleWord;
    ULONG ulBufferSize;  // bytes
    ULONG ulAttributeWord;
    ULONG ulSurfaceFormat;
    ULONG ulSurfaceType;
    ULONG ulMemoryLocation;
    ULONG ulPolarity;
    ULONG ulImageOrigin;
    FLOAT fOriginX;
    FLOAT fOriginY;
    BYTE bTopLine;
    BYTE bAttributeFlag;
    BYTE bShapedVideo;
    BYTE bAligned;
    ULONG aulAuxiliary[3];
};

static_assert(sizeof(SKzSurfaceDescription) == 88);
static_assert(offsetof(SKzSurfaceDescription, ulRowLength) == 16);
static_assert(offsetof(SKzSurfaceDescription, ulComponentBitCount) == 28);
static_assert(offsetof(SKzSurfaceDescription, ulBufferSize) == 36);
static_assert(offsetof(SKzSurfaceDescription, ulSurfaceFormat) == 44);
static_assert(offsetof(SKzSurfaceDescription, ulMemoryLocation) == 52);
static_assert(offsetof(SKzSurfaceDescription, ulPolarity) == 56);
static_assert(offsetof(SKzSurfaceDescription, fOriginX) == 64);
static_assert(offsetof(SKzSurfaceDescription, bTopLine) == 72);
static_assert(offsetof(SKzSurfaceDescription, bAligned) == 75);
static_assert(offsetof(SKzSurfaceDescription, aulAuxiliary) == 76);

// A surface memory's full record, also handed to the board drivers, which own the bytes
// not named here.
struct SKzSurfaceBufferDescription
{
    DWORD dwSize;  // 152
    SKzSurfaceDescription sDescription;
    ULONG ulCreationPolarity;
    ULONG ulDescribed;  // 1 once a description was taken
    LONG lOriginX;
    LONG lOriginY;
    BYTE abDriver1[4];
    ULONGLONG ui64DataAddress;
    BYTE abDriver2[8];
    ULONG ulOnBoardHandle;  // 0xFFFFFFFF none
    BYTE abDriver3[4];
    ULONGLONG ui64SynchroObjectId;  // of the owning surface
    BYTE abDriver4[8];
};

constexpr ULONG KZ_NO_ON_BOARD_HANDLE = 0xFFFFFFFF;

static_assert(sizeof(SKzSurfaceBufferDescription) == 152);
static_assert(offsetof(SKzSurfaceBufferDescription, sDescription) == 4);
static_assert(offsetof(SKzSurfaceBufferDescription, ulCreationPolarity) == 92);
static_assert(offsetof(SKzSurfaceBufferDescription, ulDescribed) == 96);
static_assert(offsetof(SKzSurfaceBufferDescription, lOriginX) == 100);
static_assert(offsetof(SKzSurfaceBufferDescription, lOriginY) == 104);
static_assert(offsetof(SKzSurfaceBufferDescription, ui64DataAddress) == 112);
static_assert(offsetof(SKzSurfaceBufferDescription, ulOnBoardHandle) == 128);
static_assert(offsetof(SKzSurfaceBufferDescription, ui64SynchroObjectId) == 136);

// Given with a surface's AssignUserBuffer.
struct SKzUserSurfaceDescription
{
    DWORD dwSize;  // 88
    ULONG ulWidth;
    ULONG ulHeight;
    ULONG ulDepth;
    ULONG ulPitch;
    BYTE abUnused1[4];
    ULONG ulComponentBitCount;
    ULONG ulBufferSize;
    ULONGLONG ui64BufferAddress;
    ULONG ulSurfaceFormat;
    ULONG ulSurfaceType;
    ULONG ulPolarity;
    ULONG ulImageOrigin;
    ULONG ulAttributeWord;
    FLOAT fOriginX;
    FLOAT fOriginY;
    BYTE bAttributeFlag;
    BYTE bShapedVideo;
    BYTE abUnused2[18];
};

static_assert(sizeof(SKzUserSurfaceDescription) == 88);
static_assert(offsetof(SKzUserSurfaceDescription, ulPitch) == 16);
static_assert(offsetof(SKzUserSurfaceDescription, ulComponentBitCount) == 24);
static_assert(offsetof(SKzUserSurfaceDescription, ui64BufferAddress) == 32);
static_assert(offsetof(SKzUserSurfaceDescription, ulSurfaceFormat) == 40);
static_assert(offsetof(SKzUserSurfaceDescription, ulAttributeWord) == 56);
static_assert(offsetof(SKzUserSurfaceDescription, fOriginX) == 60);
static_assert(offsetof(SKzUserSurfaceDescription, bAttributeFlag) == 68);
static_assert(offsetof(SKzUserSurfaceDescription, bShapedVideo) == 69);

// A surface memory buffer's own view of its pixels.
struct SKzSurfaceBufferInfo
{
    DWORD dwSize;  // 32
    ULONG ulWidth;
    ULONG ulHeight;
    ULONG ulDepth;
    ULONG ulPitch;  // bytes
    ULONG ulImageSize;  // bytes
    ULONGLONG ui64Address;  // first byte
};

static_assert(sizeof(SKzSurfaceBufferInfo) == 32);
static_assert(offsetof(SKzSurfaceBufferInfo, ui64Address) == 24);

// The sample format of audio samples.
struct SKzAudioSamplesFormat
{
    DWORD dwSize;  // 24
    ULONG ulChannels;
    ULONG ulDataType;  // 4: buffers of 1024 samples without attribute flags
    ULONG ulSamplesPerSecond;
    ULONG ulBitsPerSample;
    ULONG ulValidBitsPerSample;
};

static_assert(sizeof(SKzAudioSamplesFormat) == 24);
static_assert(offsetof(SKzAudioSamplesFormat, ulDataType) == 8);
static_assert(offsetof(SKzAudioSamplesFormat, ulValidBitsPerSample) == 20);

// Kept by every audio-samples memory.
struct SKzAudioSamplesDescription
{
    DWORD dwSize;  // 40
    ULONG ulPolarity;  // 1 to 5
    ULONG ulMemoryLocation;  // 1, 5 or 6
    BYTE bAttributeFlag1;
    BYTE bAttributeFlag2;
    BYTE abZero[2];
    SKzAudioSamplesFormat sFormat;
};

static_assert(sizeof(SKzAudioSamplesDescription) == 40);
static_assert(offsetof(SKzAudioSamplesDescription, bAttributeFlag1) == 12);
static_assert(offsetof(SKzAudioSamplesDescription, bAttributeFlag2) == 13);
static_assert(offsetof(SKzAudioSamplesDescription, sFormat) == 16);

// Given to the engine's create operation for described audio samples.
struct SKzCreateAudioSamplesDescription
{
    DWORD dwSize;  // 44
    ULONG ulBufferSize;  // bytes
    ULONG ulPolarity;
    ULONG ulMemoryLocation;  // 1, 5 or 6
    BYTE bAttributeFlag1;
    BYTE bAttributeFlag2;
    BYTE abUnused[2];
    SKzAudioSamplesFormat sFormat;
};

static_assert(sizeof(SKzCreateAudioSamplesDescription) == 44);
static_assert(offsetof(SKzCreateAudioSamplesDescription, ulMemoryLocation) == 12);
static_assert(offsetof(SKzCreateAudioSamplesDescription, bAttributeFlag1) == 16);
static_assert(offsetof(SKzCreateAudioSamplesDescription, sFormat) == 20);

// Given to the audio samples' AssignUserBuffer.
struct SKzUserAudioSamplesDescription
{
    DWORD dwSize;  // 56
    DWORD dwNotRead;
    ULONGLONG ui64BufferAddress;
    ULONG ulValidLength;  // bytes
    ULONG ulBufferSize;  // bytes
    ULONG ulPolarity;
    BYTE bAttributeFlag1;
    BYTE bAttributeFlag2;
    BYTE abUnused[2];
    SKzAudioSamplesFormat sFormat;
};

static_assert(sizeof(SKzUserAudioSamplesDescription) == 56);
static_assert(offsetof(SKzUserAudioSamplesDescription, ui64BufferAddress) == 8);
static_assert(offsetof(SKzUserAudioSamplesDescription, ulValidLength) == 16);
static_assert(offsetof(SKzUserAudioSamplesDescription, ulPolarity) == 24);
static_assert(offsetof(SKzUserAudioSamplesDescription, bAttributeFlag1) == 28);
static_assert(offsetof(SKzUserAudioSamplesDescription, sFormat) == 32);

// Kept by every audio-samples memory; in and out of the memory-manager driver's
// allocate request 0x90062408 and in of its free request 0x9006240C. The bytes not named
// here belong to the driver.
struct SKzAudioSamplesBufferDescription
{
    DWORD dwSize;  // 120
    ULONG ulValidLength;  // bytes
    ULONG ulBufferSize;  // bytes
    SKzAudioSamplesDescription sDescription;
    BYTE abDriver1[20];
    ULONG ulBufferMode;  // 1 or 2: only the polarities 1 and 2 may be set
    ULONG ulBufferState;  // 0 none, 1 own buffer, 2 borrowed
    ULONGLONG ui64SynchroObjectId;  // of the owning AV content
    ULONGLONG ui64BufferAddress;
    BYTE abDriver2[16];
    ULONGLONG ui64Value;  // 0 when a buffer is allocated
};

static_assert(sizeof(SKzAudioSamplesBufferDescription) == 120);
static_assert(offsetof(SKzAudioSamplesBufferDescription, sDescription) == 12);
static_assert(offsetof(SKzAudioSamplesBufferDescription, abDriver1) == 52);
static_assert(offsetof(SKzAudioSamplesBufferDescription, ulBufferMode) == 72);
static_assert(offsetof(SKzAudioSamplesBufferDescription, ulBufferState) == 76);
static_assert(offsetof(SKzAudioSamplesBufferDescription, ui64SynchroObjectId) == 80);
static_assert(offsetof(SKzAudioSamplesBufferDescription, ui64BufferAddress) == 88);
static_assert(offsetof(SKzAudioSamplesBufferDescription, abDriver2) == 96);
static_assert(offsetof(SKzAudioSamplesBufferDescription, ui64Value) == 112);

// In and out of the memory-manager driver's region request 0x90062418.
struct SKzRegionRequest
{
    DWORD dwSize;  // 40
    DWORD dwReserved1;  // 0
    ULONGLONG ui64BufferDescriptionAddress;  // the memory's SKzSurfaceBufferDescription
    ULONG ulOriginX;
    ULONG ulOriginY;
    ULONG ulWidth;
    ULONG ulHeight;
    ULONG ulOnBoardHandle;
    DWORD dwReserved2;  // 0
};

static_assert(sizeof(SKzRegionRequest) == 40);
static_assert(offsetof(SKzRegionRequest, ui64BufferDescriptionAddress) == 8);
static_assert(offsetof(SKzRegionRequest, ulOriginX) == 16);
static_assert(offsetof(SKzRegionRequest, ulOnBoardHandle) == 32);

// Input of the clear request 0xA0002804 of driver index 7.
struct SKzSurfaceClearRequest
{
    DWORD dwSize;  // 168
    DWORD dwReserved;  // 0
    SKzSurfaceBufferDescription sBuffer;
    ULONG ulValue;
    ULONG ulLevel;  // level x 65535, truncated
};

static_assert(sizeof(SKzSurfaceClearRequest) == 168);
static_assert(offsetof(SKzSurfaceClearRequest, sBuffer) == 8);
static_assert(offsetof(SKzSurfaceClearRequest, ulValue) == 160);
static_assert(offsetof(SKzSurfaceClearRequest, ulLevel) == 164);

// Input of the transfer device's request 0x90072400.
struct SKzkGPDMATxElement
{
    SKzSurfaceBufferDescription sSource;
    SKzSurfaceBufferDescription sDestination;
};

static_assert(sizeof(SKzkGPDMATxElement) == 304);
static_assert(offsetof(SKzkGPDMATxElement, sSource) == 0);
static_assert(offsetof(SKzkGPDMATxElement, sDestination) == 152);

// Input of the transfer device's audio request 0x90072404.
struct SKzkGPDMAAudioTxElement
{
    SKzAudioSamplesBufferDescription sSource;
    SKzAudioSamplesBufferDescription sDestination;
};

static_assert(sizeof(SKzkGPDMAAudioTxElement) == 240);
static_assert(offsetof(SKzkGPDMAAudioTxElement, sDestination) == 120);

// Input of the effects card's request 0x90122407: a whole surface moved between host
// memory and GPU memory.
struct SKzkFxTransferData
{
    DWORD dwSize;  // 312
    DWORD dwReserved;
    SKzSurfaceBufferDescription sSource;
    SKzSurfaceBufferDescription sDestination;
};

static_assert(sizeof(SKzkFxTransferData) == 312);
static_assert(offsetof(SKzkFxTransferData, dwReserved) == 4);
static_assert(offsetof(SKzkFxTransferData, sSource) == 8);
static_assert(offsetof(SKzkFxTransferData, sDestination) == 160);

// A rectangle as the LQ scaler reads it: the caller's rectangle reordered.
struct SKzqScalerRectangle
{
    LONG top;
    LONG bottom;
    LONG left;
    LONG right;
};

static_assert(sizeof(SKzqScalerRectangle) == 16);

// Input of the LQ scaler's copy request 0xA0002800: the source rectangle of the source
// buffer scaled into the destination rectangle of the destination buffer.
struct SKzqLQScalerCopyRecord
{
    DWORD dwSize;  // 352
    DWORD dwReserved;
    SKzSurfaceBufferDescription sSource;
    SKzSurfaceBufferDescription sDestination;
    DWORD dwZero1;
    SKzqScalerRectangle sSourceRectangle;
    DWORD dwZero2;
    SKzqScalerRectangle sDestinationRectangle;
};

static_assert(sizeof(SKzqLQScalerCopyRecord) == 352);
static_assert(offsetof(SKzqLQScalerCopyRecord, sSource) == 8);
static_assert(offsetof(SKzqLQScalerCopyRecord, sDestination) == 160);
static_assert(offsetof(SKzqLQScalerCopyRecord, dwZero1) == 312);
static_assert(offsetof(SKzqLQScalerCopyRecord, sSourceRectangle) == 316);
static_assert(offsetof(SKzqLQScalerCopyRecord, dwZero2) == 332);
static_assert(offsetof(SKzqLQScalerCopyRecord, sDestinationRectangle) == 336);

// Number of the extra values of a scaler process request.
constexpr ULONG KZ_SCALER_EXTRA_VALUES = 5;

// Input of the LQ scaler's process request 0xA0002808; the parameters belong to the driver.
struct SKzqLQScalerProcessRecord
{
    DWORD dwSize;  // 400
    BYTE bMode;  // 1 scale, 0 scale with polarity
    BYTE abZero1[3];
    SKzSurfaceBufferDescription sSource;
    SKzSurfaceBufferDescription sDestination;
    DWORD dwZero2;
    SKzqScalerRectangle sSourceRectangle;
    DWORD dwZero3;
    SKzqScalerRectangle sDestinationRectangle;
    ULONG aulP[3];
    BYTE bExtraValues;  // 1 when the extra values are given
    BYTE abZero4[3];
    ULONG aulExtraValues[KZ_SCALER_EXTRA_VALUES];
    ULONG aulQ[3];
};

static_assert(sizeof(SKzqLQScalerProcessRecord) == 400);
static_assert(offsetof(SKzqLQScalerProcessRecord, bMode) == 4);
static_assert(offsetof(SKzqLQScalerProcessRecord, sSource) == 8);
static_assert(offsetof(SKzqLQScalerProcessRecord, sDestination) == 160);
static_assert(offsetof(SKzqLQScalerProcessRecord, dwZero2) == 312);
static_assert(offsetof(SKzqLQScalerProcessRecord, sSourceRectangle) == 316);
static_assert(offsetof(SKzqLQScalerProcessRecord, dwZero3) == 332);
static_assert(offsetof(SKzqLQScalerProcessRecord, sDestinationRectangle) == 336);
static_assert(offsetof(SKzqLQScalerProcessRecord, aulP) == 352);
static_assert(offsetof(SKzqLQScalerProcessRecord, bExtraValues) == 364);
static_assert(offsetof(SKzqLQScalerProcessRecord, aulExtraValues) == 368);
static_assert(offsetof(SKzqLQScalerProcessRecord, aulQ) == 388);

// Input of the de-interlacer's request 0xA0002800.
struct SKzqDeinterlaceRecord
{
    DWORD dwSize;  // 488
    DWORD dwReserved;
    SKzSurfaceBufferDescription sFirstSource;
    SKzSurfaceBufferDescription sSecondSource;  // all zero without a second source
    SKzSurfaceBufferDescription sDestination;
    ULONG ulParameterA;
    ULONG ulParameterARepeated;
    ULONG ulParameterB;
    ULONG ulWorkValue;  // the on-board work buffer of the de-interlacer context
    ULONG ulMode;
    DWORD dwZero;
};

static_assert(sizeof(SKzqDeinterlaceRecord) == 488);
static_assert(offsetof(SKzqDeinterlaceRecord, sFirstSource) == 8);
static_assert(offsetof(SKzqDeinterlaceRecord, sSecondSource) == 160);
static_assert(offsetof(SKzqDeinterlaceRecord, sDestination) == 312);
static_assert(offsetof(SKzqDeinterlaceRecord, ulParameterA) == 464);
static_assert(offsetof(SKzqDeinterlaceRecord, ulParameterARepeated) == 468);
static_assert(offsetof(SKzqDeinterlaceRecord, ulParameterB) == 472);
static_assert(offsetof(SKzqDeinterlaceRecord, ulWorkValue) == 476);
static_assert(offsetof(SKzqDeinterlaceRecord, ulMode) == 480);
static_assert(offsetof(SKzqDeinterlaceRecord, dwZero) == 484);

// Control codes of the copy engines' drivers.
constexpr ULONG KZ_IOCTL_GPDMA_SURFACE_TRANSFER = 0x90072400;  // in: SKzkGPDMATxElement
constexpr ULONG KZ_IOCTL_GPDMA_AUDIO_TRANSFER = 0x90072404;  // in: SKzkGPDMAAudioTxElement
constexpr ULONG KZ_IOCTL_FX_TRANSFER = 0x90122407;  // in: SKzkFxTransferData (METHOD_NEITHER)
constexpr ULONG KZ_IOCTL_LQ_SCALER_COPY = 0xA0002800;  // in: SKzqLQScalerCopyRecord (device 6)
constexpr ULONG KZ_IOCTL_LQ_SCALER_PROCESS = 0xA0002808;  // in: SKzqLQScalerProcessRecord (device 6)
constexpr ULONG KZ_IOCTL_DEINTERLACE = 0xA0002800;  // in: SKzqDeinterlaceRecord (device 10)

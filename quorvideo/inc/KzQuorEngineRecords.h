// The records of the engine core: the resolution an engine is created for, the hardware
// profile it runs on as the engine reports it, the thread-priority lists and the creation
// records that the engine creator hands to the engine object. Every record starts with its
// own byte size.
#pragma once

#include <cstddef>

#include <kzwin/types.h>

// Hardware profile type codes (32-bit, 0 to 37). The others name board configurations.
enum EKzHardwareProfile : ULONG
{
    keKzHardwareProfileInvalid = 0,
    keKzHardwareProfileSoftwareOnly = 1,
    keKzHardwareProfileHelper = 7,  // requested by system components for an engine of their own
    keKzHardwareProfileGPU = 11,
    keKzHardwareProfileReserved = 34,
    keKzHardwareProfileLastValue = 37,
};

// The 28-byte resolution record of an engine: seven 32-bit fields.
struct SKzResolutionDescription
{
    DWORD dwSize;  // 28
    ULONG ulWidth;  // pixels
    ULONG ulHeight;  // lines
    ULONG ulComponentBitDepth;
    ULONG ulAspectRatio;  // 1 4:3, 2 16:9, 3 2:1
    ULONG ulFrameRate;  // 1 24, 2 24000/1001, 3 25, 4 30, 5 30000/1001, 6 50, 7 60, 8 60000/1001, 9 variable
    ULONG ulScanMode;  // 1 to 5
};

static_assert(sizeof(SKzResolutionDescription) == 28);
static_assert(offsetof(SKzResolutionDescription, ulFrameRate) == 20);
static_assert(offsetof(SKzResolutionDescription, ulScanMode) == 24);

constexpr ULONG KZ_PROFILE_NAME_CHARACTERS = 256;

// The leading part of every profile record.
struct SKzHardwareProfileHeader
{
    DWORD dwSize;  // 524
    ULONG ulProfileType;  // EKzHardwareProfile
    ULONG ulBoardIndex;  // the board number of the device enumerator; 0 for fixed profiles and the GPU
    WCHAR szName[KZ_PROFILE_NAME_CHARACTERS];  // display name, NUL-terminated
};

static_assert(sizeof(SKzHardwareProfileHeader) == 524);
static_assert(offsetof(SKzHardwareProfileHeader, ulProfileType) == 4);
static_assert(offsetof(SKzHardwareProfileHeader, ulBoardIndex) == 8);
static_assert(offsetof(SKzHardwareProfileHeader, szName) == 12);

// The profile information an engine reports about itself.
struct SKzHardwareProfileInformation
{
    DWORD dwSize;  // 556
    SKzHardwareProfileHeader sHeader;
    SKzResolutionDescription sResolution;  // of the engine's creation
};

static_assert(sizeof(SKzHardwareProfileInformation) == 556);
static_assert(offsetof(SKzHardwareProfileInformation, sHeader) == 4);
static_assert(offsetof(SKzHardwareProfileInformation, sHeader.ulProfileType) == 8);
static_assert(offsetof(SKzHardwareProfileInformation, sHeader.ulBoardIndex) == 12);
static_assert(offsetof(SKzHardwareProfileInformation, sHeader.szName) == 16);
static_assert(offsetof(SKzHardwareProfileInformation, sResolution) == 528);
static_assert(offsetof(SKzHardwareProfileInformation, sResolution.ulFrameRate) == 548);
static_assert(offsetof(SKzHardwareProfileInformation, sResolution.ulScanMode) == 552);

// One profile as the engine creator's enumerator hands it out.
struct SKzHardwareProfileDescription
{
    DWORD dwSize;  // 544; set by the caller in the first element of the array given to Next
    SKzHardwareProfileHeader sHeader;
    ULONG ulAvailable;  // 1 or 0, set by Next on every description it returns
    LONG lSDBoxIndex;  // device index of the standard-definition break-out box, -1 for none
    LONG lHDBoxIndex;  // device index of the high-definition break-out box, -1 for none
    ULONG ulProductCode;  // of the board, 0 when none is reported
};

static_assert(sizeof(SKzHardwareProfileDescription) == 544);
static_assert(offsetof(SKzHardwareProfileDescription, sHeader) == 4);
static_assert(offsetof(SKzHardwareProfileDescription, sHeader.szName) == 16);
static_assert(offsetof(SKzHardwareProfileDescription, ulAvailable) == 528);
static_assert(offsetof(SKzHardwareProfileDescription, lSDBoxIndex) == 532);
static_assert(offsetof(SKzHardwareProfileDescription, lHDBoxIndex) == 536);
static_assert(offsetof(SKzHardwareProfileDescription, ulProductCode) == 540);

// Real-time thread priorities, levels 15 to 31.
constexpr ULONG KZ_REALTIME_PRIORITY_MINIMUM = 15;
constexpr ULONG KZ_REALTIME_PRIORITY_MAXIMUM = 31;

// A thread-priority list: a count and the priorities it counts, in the caller's memory.
struct SKzThreadPriorityList
{
    ULONG ulCount;
    ULONG* pulPriorities;
};

static_assert(sizeof(SKzThreadPriorityList) == 16);
static_assert(offsetof(SKzThreadPriorityList, pulPriorities) == 8);

// The record of the first CreateEngine form.
struct SKzQuorEngineBasicCreationDescription
{
    DWORD dwSize;  // 88
    ULONG ulProfileType;
    ULONG ulBoardIndex;
    SKzResolutionDescription sResolution;
    SKzThreadPriorityList asPriorityLists[3];
};

static_assert(sizeof(SKzQuorEngineBasicCreationDescription) == 88);
static_assert(offsetof(SKzQuorEngineBasicCreationDescription, sResolution) == 12);
static_assert(offsetof(SKzQuorEngineBasicCreationDescription, asPriorityLists) == 40);

// No limit on the processing threads, no processor mask.
constexpr LONG KZ_PROCESSING_THREADS_UNLIMITED = -1;
constexpr ULONG KZ_PROCESSOR_MASK_NONE = 0xFFFFFFFF;

// The record with which the engine object is built. The priority lists point into the
// caller's memory, valid only while the engine is being built.
struct SKzQuorEngineCreationDescription
{
    DWORD dwSize;  // 96
    ULONG ulProfileType;  // EKzHardwareProfile
    ULONG ulBoardIndex;
    SKzResolutionDescription sResolution;
    LONG lMaximumProcessingThreads;  // KZ_PROCESSING_THREADS_UNLIMITED: one per logical processor
    ULONG ulProcessorAffinityMask;  // KZ_PROCESSOR_MASK_NONE: the lowest processors
    SKzThreadPriorityList asPriorityLists[3];
};

static_assert(sizeof(SKzQuorEngineCreationDescription) == 96);
static_assert(offsetof(SKzQuorEngineCreationDescription, ulProfileType) == 4);
static_assert(offsetof(SKzQuorEngineCreationDescription, ulBoardIndex) == 8);
static_assert(offsetof(SKzQuorEngineCreationDescription, sResolution) == 12);
static_assert(offsetof(SKzQuorEngineCreationDescription, lMaximumProcessingThreads) == 40);
static_assert(offsetof(SKzQuorEngineCreationDescription, ulProcessorAffinityMask) == 44);
static_assert(offsetof(SKzQuorEngineCreationDescription, asPriorityLists) == 48);
static_assert(offsetof(SKzQuorEngineCreationDescription, asPriorityLists[1]) == 64);
static_assert(offsetof(SKzQuorEngineCreationDescription, asPriorityLists[2]) == 80);

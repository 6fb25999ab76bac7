// What the framework's test driver and its tests share: control codes, records and the
// interface it publishes. Plain types only, so that kernel and user-mode code include it.
#pragma once

#include <cstdint>

// The test driver's control codes (device type 0x8A00, FILE_ANY_ACCESS).
constexpr uint32_t KzkTestCode(uint32_t function, uint32_t method)
{
    return (0x8A00u << 16) | (function << 2) | method;
}
constexpr uint32_t kKzkTestEcho = KzkTestCode(0x800, 0);       // buffered, minimum 8 in, 8 out
constexpr uint32_t kKzkTestNeither = KzkTestCode(0x801, 3);    // neither, minimum 8 in, 16 out
constexpr uint32_t kKzkTestDirect = KzkTestCode(0x802, 1);     // in the table, refused by method
constexpr uint32_t kKzkTestDuplicate = KzkTestCode(0x803, 0);  // two rows: the first answers 1
constexpr uint32_t kKzkTestState = KzkTestCode(0x804, 0);      // the device's state record
constexpr uint32_t kKzkTestSerial = KzkTestCode(0x805, 0);     // handlers seen at once
constexpr uint32_t kKzkTestPeerCall = KzkTestCode(0x806, 0);   // calls the peer's service
constexpr uint32_t kKzkTestOverclaim = KzkTestCode(0x807, 0);  // claims more bytes than given
constexpr uint32_t kKzkTestLogLong = KzkTestCode(0x808, 0);    // writes long event-log texts
constexpr uint32_t kKzkTestPrint = KzkTestCode(0x809, 0);      // prints a debug line
constexpr uint32_t kKzkTestUnknown = KzkTestCode(0x8FF, 0);    // in no table

// Output of kKzkTestNeither: computed from the two input words, and where the handler
// found its buffers.
struct SKzkTestNeitherAnswer {
    uint32_t sum;
    uint32_t product;
    uint32_t inputInKernel;
    uint32_t outputInKernel;
};

// Input of kKzkTestPrint.
struct SKzkTestPrint {
    uint32_t level;
    char text[124];
};

// Output of kKzkTestState.
struct SKzkTestState {
    uint32_t pnpState;
    uint32_t previousPnpState;
    uint32_t powerState;
    int32_t openCount;
    uint32_t stackIndex;
    uint32_t boardNumber;
    uint32_t deviceNumber;
    uint32_t ready;
    uint32_t queryRemoveCalls;
    uint32_t powerUps;
    uint32_t powerDowns;
    uint32_t memoryRanges;
    uint64_t memoryBase0;
    uint32_t memoryLength0;
    uint32_t portLength;
    uint32_t interruptVector;
    uint32_t lastCallerKind;
    uint32_t hasPeer;
    uint32_t kind;
    // What GetIoctlSizes answers for kKzkTestEcho, and its status for an unknown code.
    uint32_t echoMinimumInput;
    uint32_t echoMinimumOutput;
    int32_t unknownSizesStatus;
    // The container user's answer from its interface container (0 without one).
    uint32_t containerValue;
};

// Output of kKzkTestPeerCall.
struct SKzkTestPeerAnswer {
    uint32_t value;
    uint32_t instance;
};

// The interface class the publisher role registers (and the users require).
struct SKzkTestGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
constexpr SKzkTestGuid kKzkTestServiceGuid = {
    0x6C1E40B2, 0x93D7, 0x4E51, {0xA4, 0x0B, 0x5E, 0x22, 0x8F, 0x71, 0x3C, 0x19}};
// The value the publisher's service answers: this plus its instance.
constexpr uint32_t kKzkTestServiceValue = 0x5E41C000;

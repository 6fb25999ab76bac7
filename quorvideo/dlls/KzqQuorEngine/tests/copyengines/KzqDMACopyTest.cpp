// The FX DMA and IO DMA copies: their records, devices and codes, the transfers queued on
// the processor serializer until the source has been written, the operations they queue,
// and a driver's refusal completing the contents.
#include <cstring>
#include <functional>

#include <KzResultCodes.h>
#include <gtest/gtest.h>

#include "KzqCopyTestSupport.h"
#include "copyengines/KzqFXDMACopy.h"
#include "copyengines/KzqIODMACopy.h"
#include "copyengines/KzqLQScalerCopy.h"
#include "copyengines/KzqSendCommandOperation.h"

namespace {

// A driver's failure as the driver manager reports a failed DeviceIoControl.
const HRESULT kDriverFailure = static_cast<HRESULT>(0x8007001F);

// Each test gets its own fixture object, so recorded requests, refusals and read or write counts
// do not carry over from one test to the next. The copy engines are locals of the test bodies and
// are destroyed before this member, so the engine and contents they were given outlive them.
class DMACopyTest : public testing::Test
{
protected:
    CKzqCopyFixture m_f;
};

// --- records ---

TEST_F(DMACopyTest, TheFXTransferDataHoldsBothWholeBufferDescriptions)
{
    // Without a serializer in the mask the transfer is sent inside CopySurface, so the request can
    // be read straight afterwards without waiting. A host source with a serializer present would
    // be queued instead.
    CKzqFXDMACopy copy(m_f.Engine(keKzqHasDriverManager));
    IKzSurface* source = m_f.Source(1, 5);
    IKzSurface* destination = m_f.Destination(2, 3);
    // The rectangles and options are not looked at.
    const SKzSurfaceRectangle window{3, 3, 9, 9};
    EXPECT_EQ(copy.CopySurface(source, &window, destination, &window, 5, 6), S_OK);
    ULONG device = 0;
    ULONG code = 0;
    const SKzkFxTransferData record = m_f.m_pDriverManager->Only<SKzkFxTransferData>(&device, &code);
    EXPECT_EQ(device, 8u);
    EXPECT_EQ(code, 0x90122407u);
    // The record's size is more than its two descriptions: at 152 bytes each they take 304 of the
    // 312, which leaves 8 bytes for the rest of the record.
    EXPECT_EQ(record.dwSize, 312u);
    EXPECT_TRUE(KzqSameBytes(record.sSource, KzqBufferDescriptionOf(source)));
    // The destination's description is read after its buffer took the conversion state.
    EXPECT_TRUE(KzqSameBytes(record.sDestination, KzqBufferDescriptionOf(destination)));
    EXPECT_EQ(record.sSource.dwSize, 152u);
    EXPECT_EQ(record.sDestination.sDescription.ulMemoryLocation, 2u);
    // A host frame of format 5 into a GPU surface of format 3 waits for its conversion.
    EXPECT_EQ(KzqBufferStateOf(destination), 2u);
    // The driver completes the contents it accepted.
    KzqExpectPending(source, destination);
}

// Counterpart of the test above. The locations (1 to 2) and the destination format (3) are the
// same, but the source has format 6 instead of 5 and the buffer ends in state 1 instead of 2. The
// locations alone therefore do not decide the mark; the source format counts too.
TEST_F(DMACopyTest, TheFXCopyMarksOnlyHostFramesIntoGraphicMemory)
{
    CKzqFXDMACopy copy(m_f.Engine(keKzqHasDriverManager));
    IKzSurface* destination = m_f.Destination(2, 3);
    EXPECT_EQ(copy.CopySurface(m_f.Source(1, 6), nullptr, destination, nullptr, 0, 0), S_OK);
    EXPECT_EQ(KzqBufferStateOf(destination), 1u);
}

TEST_F(DMACopyTest, TheGPDMAElementHoldsBothBufferDescriptions)
{
    CKzqIODMACopy copy(m_f.Engine(keKzqHasDriverManager));
    IKzSurface* source = m_f.Source(1);
    IKzSurface* destination = m_f.Destination(5);
    // This spans the whole default surface of 64 x 16, so the rectangle asks for no cropping.
    const SKzSurfaceRectangle whole{0, 0, 64, 16};
    EXPECT_EQ(copy.CopySurface(source, &whole, destination, nullptr, 1, 2), S_OK);
    ULONG device = 0;
    ULONG code = 0;
    const SKzkGPDMATxElement record = m_f.m_pDriverManager->Only<SKzkGPDMATxElement>(&device, &code);
    // From host memory without serializer: channel 5, on the caller's thread.
    EXPECT_EQ(device, 5u);
    EXPECT_EQ(code, 0x90072400u);
    EXPECT_EQ(m_f.m_pDriverManager->Requests()[0].oThread, std::this_thread::get_id());
    EXPECT_TRUE(KzqSameBytes(record.sSource, KzqBufferDescriptionOf(source)));
    EXPECT_TRUE(KzqSameBytes(record.sDestination, KzqBufferDescriptionOf(destination)));
    EXPECT_EQ(record.sSource.dwSize, 152u);
    EXPECT_EQ(record.sDestination.sDescription.ulMemoryLocation, 5u);
}

TEST_F(DMACopyTest, TransfersFromOnBoardMemoryGoToChannelFourAtOnce)
{
    // Even with a serializer.
    CKzqIODMACopy copy(m_f.Engine(keKzqHasDriverManager | keKzqHasSerializer));
    IKzSurface* source = m_f.Source(5);
    IKzSurface* destination = m_f.Destination(1);
    EXPECT_EQ(copy.CopySurface(source, nullptr, destination, nullptr, 0, 0), S_OK);
    ULONG device = 0;
    m_f.m_pDriverManager->Only<SKzkGPDMATxElement>(&device);
    EXPECT_EQ(device, 4u);
    // The thread is what proves the direct path. A request count alone could also be met by a
    // serializer that happened to run the operation quickly.
    EXPECT_EQ(m_f.m_pDriverManager->Requests()[0].oThread, std::this_thread::get_id());
}

TEST_F(DMACopyTest, TheAudioTransferHoldsBothAudioDescriptionsAndSetsTheValidLength)
{
    CKzqIODMACopy copy(m_f.Engine(keKzqHasDriverManager | keKzqHasSerializer));
    IKzAudioSamples* source = m_f.AudioSource(1);
    // The buffer holds 256 bytes, so a valid length of 120 can be told apart from the full size
    // wherever it turns up below.
    ASSERT_EQ(source->SetValidLength(120), S_OK);
    IKzAudioSamples* destination = m_f.AudioDestination(5);
    EXPECT_EQ(copy.CopyAudioSamples(source, destination, 9), S_OK);
    ULONG device = 0;
    ULONG code = 0;
    const SKzkGPDMAAudioTxElement record = m_f.m_pDriverManager->Only<SKzkGPDMAAudioTxElement>(&device, &code);
    // Audio is never queued: from host memory to channel 5 on the caller's thread.
    EXPECT_EQ(device, 5u);
    EXPECT_EQ(code, 0x90072404u);
    EXPECT_EQ(m_f.m_pDriverManager->Requests()[0].oThread, std::this_thread::get_id());
    // In an audio description this field follows the valid length, 120 here, and not the 256 bytes
    // of the buffer. In the surface descriptions above the field of the same name is the fixed
    // 152.
    EXPECT_EQ(record.sSource.dwSize, 120u);
    EXPECT_EQ(record.sSource.ulValidLength, 120u);
    EXPECT_EQ(record.sSource.sDescription.ulMemoryLocation, 1u);
    EXPECT_EQ(record.sDestination.sDescription.ulMemoryLocation, 5u);
    EXPECT_TRUE(KzqSameBytes(record.sSource, KzqAudioBufferDescriptionOf(source)));
    EXPECT_EQ(KzqAudioBufferDescriptionOf(destination).ulValidLength, 120u);

    // From on-board memory to channel 4.
    IKzAudioSamples* back = m_f.AudioDestination(1);
    // The first copy's destination now serves as the source although its write is still
    // outstanding. The transfer is sent all the same, because audio does not wait for the source's
    // write, and source location 5 selects channel 4.
    EXPECT_EQ(copy.CopyAudioSamples(destination, back, 0), S_OK);
    ASSERT_EQ(m_f.m_pDriverManager->RequestCount(), 2u);
    EXPECT_EQ(m_f.m_pDriverManager->Requests()[1].ulDevice, 4u);
}

// --- queued transfers ---

TEST_F(DMACopyTest, AQueuedTransferRunsOnTheSerializerOnlyOnceTheSourceWasWritten)
{
    CKzqIODMACopy copy(m_f.Engine(keKzqHasDriverManager | keKzqHasSerializer));
    IKzSurface* source = m_f.Source(1);
    // The count has to be raised before the copy is queued. It is what keeps the operation's wait
    // handle on the write event, so that the serializer holds the transfer back.
    ASSERT_EQ(source->IncrementWriteCount(), S_OK);  // still being written
    IKzSurface* destination = m_f.Destination(5);
    EXPECT_EQ(copy.CopySurface(source, nullptr, destination, nullptr, 0, 0), S_OK);

    HANDLE pending = nullptr;
    // Waiting until the serializer has really seen the blocked operation gives the zero counts
    // below their meaning. Without it they could pass merely because its thread had not yet
    // reached the queue.
    ASSERT_TRUE(m_f.m_pSerializer->WaitForPending(&pending));
    HANDLE writeEvent = nullptr;
    ASSERT_EQ(source->GetWriteCompletionEvent(&writeEvent), S_OK);
    EXPECT_EQ(pending, writeEvent);
    EXPECT_EQ(m_f.m_pDriverManager->RequestCount(), 0u);
    EXPECT_EQ(m_f.m_pSerializer->Executed(), 0u);

    ASSERT_EQ(source->SignalWriteCompletion(), S_OK);
    // The request and the result of Execute come from the serializer's thread, so they may be read
    // only after the operation has been counted as executed.
    ASSERT_TRUE(m_f.m_pSerializer->WaitForExecuted(1));
    ULONG device = 0;
    const SKzkGPDMATxElement record = m_f.m_pDriverManager->Only<SKzkGPDMATxElement>(&device);
    EXPECT_EQ(device, 5u);
    EXPECT_EQ(m_f.m_pDriverManager->Requests()[0].oThread, m_f.m_pSerializer->ThreadId());
    EXPECT_TRUE(KzqSameBytes(record.sDestination, KzqBufferDescriptionOf(destination)));
    EXPECT_EQ(m_f.m_pSerializer->LastExecuteResult(), S_OK);
    // The driver accepted it: the contents are its own to complete.
    KzqExpectPending(source, destination);
}

TEST_F(DMACopyTest, AQueuedFXTransferFromHostMemoryRunsOnTheSerializer)
{
    CKzqFXDMACopy copy(m_f.Engine(keKzqHasDriverManager | keKzqHasSerializer));
    IKzSurface* source = m_f.Source(1, 5);
    ASSERT_EQ(source->IncrementWriteCount(), S_OK);
    // Raising and then signalling leaves the write event set and no write outstanding. The
    // operation still goes through the queue, but its wait handle is clear from the start and it
    // runs without further help.
    ASSERT_EQ(source->SignalWriteCompletion(), S_OK);  // written already
    EXPECT_EQ(copy.CopySurface(source, nullptr, m_f.Destination(2, 3), nullptr, 0, 0), S_OK);
    ASSERT_TRUE(m_f.m_pSerializer->WaitForExecuted(1));
    ULONG device = 0;
    m_f.m_pDriverManager->Only<SKzkFxTransferData>(&device);
    EXPECT_EQ(device, 8u);
    EXPECT_EQ(m_f.m_pDriverManager->Requests()[0].oThread, m_f.m_pSerializer->ThreadId());

    // From GPU memory it is sent at once.
    EXPECT_EQ(copy.CopySurface(m_f.Source(3, 3), nullptr, m_f.Destination(1, 6), nullptr, 0, 0), S_OK);
    ASSERT_EQ(m_f.m_pDriverManager->RequestCount(), 2u);
    EXPECT_EQ(m_f.m_pDriverManager->Requests()[1].oThread, std::this_thread::get_id());
}

TEST_F(DMACopyTest, MoreQueuedTransfersThanThePoolHoldsAllRun)
{
    CKzqIODMACopy copy(m_f.Engine(keKzqHasDriverManager | keKzqHasSerializer));
    // No source is written while the loop runs, so no operation can finish and become free again.
    // All 20 are in use at once, and the last 4 need operations beyond the initial 16.
    constexpr ULONG kTransfers = 20;  // the pool starts with 16 operations
    std::vector<IKzSurface*> sources;
    for (ULONG i = 0; i < kTransfers; ++i) {
        sources.push_back(m_f.Source(1));
        ASSERT_EQ(sources.back()->IncrementWriteCount(), S_OK);
        ASSERT_EQ(copy.CopySurface(sources.back(), nullptr, m_f.Destination(5), nullptr, 0, 0), S_OK);
    }
    EXPECT_EQ(m_f.m_pDriverManager->RequestCount(), 0u);
    // The serializer runs one operation at a time, each after its own source is written, so every
    // source has to be signalled before the count can reach 20.
    for (IKzSurface* source : sources)
        ASSERT_EQ(source->SignalWriteCompletion(), S_OK);
    ASSERT_TRUE(m_f.m_pSerializer->WaitForExecuted(kTransfers));
    EXPECT_EQ(m_f.m_pDriverManager->RequestCount(), kTransfers);
}

TEST_F(DMACopyTest, ARefusedQueuedTransferCompletesBothContentsWithTheDriversCode)
{
    CKzqIODMACopy copy(m_f.Engine(keKzqHasDriverManager | keKzqHasSerializer));
    // The refusal is set before the copy because the request is sent later from another thread, at
    // a moment the test does not control.
    m_f.m_pDriverManager->Refuse(0x90072400, kDriverFailure);
    IKzSurface* source = m_f.Source(1);
    IKzSurface* destination = m_f.Destination(5);
    EXPECT_EQ(copy.CopySurface(source, nullptr, destination, nullptr, 0, 0), S_OK);  // queued
    ASSERT_EQ(source->IncrementWriteCount(), S_OK);
    ASSERT_EQ(source->SignalWriteCompletion(), S_OK);
    ASSERT_TRUE(m_f.m_pSerializer->WaitForExecuted(1));
    // CopySurface has already answered S_OK for the queueing, so the driver's code can no longer
    // come back through its return value. It shows up as the result of Execute and as the last
    // error of the destination.
    EXPECT_EQ(m_f.m_pSerializer->LastExecuteResult(), kDriverFailure);
    KzqExpectRead(source);
    KzqExpectWritten(destination, kDriverFailure);
}

TEST_F(DMACopyTest, ASerializerThatRefusesTheOperationLeavesNothingPending)
{
    CKzqIODMACopy copy(m_f.Engine(keKzqHasDriverManager | keKzqHasSerializer));
    // The refusal comes from CueOperation, so Execute will never run for this transfer.
    // CopySurface itself has to complete both contents and return the code, or a client would wait
    // on them forever.
    m_f.m_pSerializer->Refuse(KZ_E_OUT_OF_MEMORY);
    IKzSurface* source = m_f.Source(1);
    IKzSurface* destination = m_f.Destination(5);
    EXPECT_EQ(copy.CopySurface(source, nullptr, destination, nullptr, 0, 0), KZ_E_OUT_OF_MEMORY);
    KzqExpectRead(source);
    KzqExpectWritten(destination, KZ_E_OUT_OF_MEMORY);
    EXPECT_EQ(m_f.m_pDriverManager->RequestCount(), 0u);
}

// --- the refused driver on the caller's thread ---

struct SRefusal
{
    // Becomes the last part of the test's name, so it must be unique in the table and consist of
    // letters and digits only, as GoogleTest requires.
    const char* name;
    ULONG code;  // refused
    HRESULT refusal;
    bool audio;
    // Makes the contents, hands them back through the two pointers and returns the result of the
    // copy. The pointers are set whatever the copy answers, since the test inspects both contents
    // after a failure.
    std::function<HRESULT(CKzqCopyFixture&, IKzQuorEngine*, IKzAVContent**, IKzAVContent**)> run;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it the
// struct would be shown as raw bytes.
void PrintTo(const SRefusal& r, std::ostream* os)
{
    *os << r.name;
}

class DMARefusalTest : public DMACopyTest, public testing::WithParamInterface<SRefusal>
{
};

TEST_P(DMARefusalTest, ARefusedTransferCompletesBothContentsAndReturnsTheCode)
{
    const SRefusal& r = GetParam();
    m_f.m_pDriverManager->Refuse(r.code, r.refusal);
    IKzAVContent* source = nullptr;
    IKzAVContent* destination = nullptr;
    // The engine has no serializer, so host sources too are sent on this thread and the refusal is
    // the direct return value. The copy engine is gone when run returns; the contents stay valid
    // because the fixture holds them.
    EXPECT_EQ(r.run(m_f, m_f.Engine(keKzqHasDriverManager), &source, &destination), r.refusal);
    // Refused requests are recorded as well, so a count of 1 shows that the transfer was tried
    // once and not repeated.
    EXPECT_EQ(m_f.m_pDriverManager->RequestCount(), 1u);
    KzqExpectRead(source);
    KzqExpectWritten(destination, r.refusal);
}

// Builds the run function for a plain surface copy with the given copy engine class. The lambda
// captures by value because it is stored in the static table and called long after these
// parameters are gone.
template <class Engine>
std::function<HRESULT(CKzqCopyFixture&, IKzQuorEngine*, IKzAVContent**, IKzAVContent**)> SurfaceCopy(
    ULONG sourceLocation, ULONG sourceFormat, ULONG destinationLocation, ULONG destinationFormat)
{
    return [=](CKzqCopyFixture& f, IKzQuorEngine* engine, IKzAVContent** s, IKzAVContent** d) {
        Engine copy(engine);
        IKzSurface* source = f.Source(sourceLocation, sourceFormat);
        IKzSurface* destination = f.Destination(destinationLocation, destinationFormat);
        *s = source;
        *d = destination;
        return copy.CopySurface(source, nullptr, destination, nullptr, 0, 0);
    };
}

// Each code must be the one its copy sends; otherwise the driver manager would accept the request
// and the expected refusal would not come back. SurfaceCopy takes location and format of the
// source, then of the destination: (1, 5, 2, 3) copies format 5 in host memory to format 3 in
// location 2.
const SRefusal kRefusals[] = {
    {"FXAbsentCard", 0x90122407, KZ_E_DEVICE_NOT_PRESENT, false, SurfaceCopy<CKzqFXDMACopy>(1, 5, 2, 3)},
    {"FXFailure", 0x90122407, kDriverFailure, false, SurfaceCopy<CKzqFXDMACopy>(1, 5, 2, 3)},
    {"IOFromHost", 0x90072400, kDriverFailure, false, SurfaceCopy<CKzqIODMACopy>(1, 5, 5, 5)},
    {"IOFromOnBoard", 0x90072400, KZ_E_INVALID_PARAMETER, false, SurfaceCopy<CKzqIODMACopy>(5, 5, 1, 5)},
    {"LQCopy", 0xA0002800, kDriverFailure, false, SurfaceCopy<CKzqLQScalerCopy>(5, 5, 5, 5)},
    {"IOAudio", 0x90072404, kDriverFailure, true,
     [](CKzqCopyFixture& f, IKzQuorEngine* engine, IKzAVContent** s, IKzAVContent** d) {
         CKzqIODMACopy copy(engine);
         IKzAudioSamples* source = f.AudioSource(1);
         IKzAudioSamples* destination = f.AudioDestination(5);
         *s = source;
         *d = destination;
         // The result is kept so that the valid length can be checked first. That check belongs
         // here because the test body sees the contents only as IKzAVContent, not as audio
         // samples.
         const HRESULT hr = copy.CopyAudioSamples(source, destination, 0);
         // A refused transfer moves no valid length.
         EXPECT_EQ(KzqAudioBufferDescriptionOf(destination).ulValidLength, 0u);
         return hr;
     }},
    {"LQScale", 0xA0002808, KZ_E_DEVICE_NOT_PRESENT, false,
     [](CKzqCopyFixture& f, IKzQuorEngine* engine, IKzAVContent** s, IKzAVContent** d) {
         CKzqLQScalerCopy copy(engine);
         IKzSurface* source = f.Source(5);
         IKzSurface* destination = f.Destination(5);
         *s = source;
         *d = destination;
         return copy.ScaleSurface(source, nullptr, 1, destination, nullptr, 2, 3, nullptr, 0);
     }},
};

INSTANTIATE_TEST_SUITE_P(Refusals, DMARefusalTest, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<SRefusal>& info) { return info.param.name; });

// --- the queued operation itself ---

using Operation = TKzqSendCommandOperation<SKzkGPDMATxElement>;

// Drives one operation by hand, without copy engine, pool or serializer, so Set, GetWaitHandle and
// Execute run on the test's thread in a known order. The destructor gives up the reference from
// construction before the base fixture releases the contents.
class SendCommandOperationTest : public DMACopyTest
{
protected:
    SendCommandOperationTest() : m_pOperation(new Operation()) {}
    ~SendCommandOperationTest() override { m_pOperation->Release(); }

    Operation* m_pOperation;
};

TEST_F(SendCommandOperationTest, ItAnswersItsIdentifierKeyAndName)
{
    IKzSerializedOperation* operation = nullptr;
    ASSERT_EQ(m_pOperation->QueryInterface(IID_IKzSerializedOperation, reinterpret_cast<void**>(&operation)), S_OK);
    EXPECT_EQ(operation->GetKey(), 0u);
    EXPECT_EQ(operation->GetWaitHandle(), INVALID_HANDLE_VALUE);  // nothing to wait for
    char name[64] = {};
    // The result is the length without the terminator: 15 characters for the prefix with its colon
    // and space, and 24 for the class name.
    EXPECT_EQ(operation->GetName(name, sizeof(name)), 39);
    EXPECT_STREQ(name, "KzqQuorEngine: TKzqSendCommandOperation");
    // The filler shows whether a terminator is written. Of the 8 bytes, 7 take the start of the
    // name and the last takes the zero, while the negative result reports that the name was cut.
    char small[8] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
    EXPECT_LT(operation->GetName(small, sizeof(small)), 0);
    EXPECT_STREQ(small, "KzqQuor");
    EXPECT_EQ(operation->GetName(nullptr, 10), 0);
    operation->Release();
}

TEST_F(SendCommandOperationTest, ThePendingKeyIsTheSourcesWriteEventUntilItIsWritten)
{
    IKzSurface* source = m_f.Surface(1);
    ASSERT_EQ(source->IncrementWriteCount(), S_OK);
    SKzkGPDMATxElement record{};
    ASSERT_EQ(m_pOperation->Set(source, m_f.Surface(5), 5, 0x90072400, &record, sizeof(record), nullptr, 0,
                                m_f.m_pDriverManager),
              S_OK);
    HANDLE writeEvent = nullptr;
    ASSERT_EQ(source->GetWriteCompletionEvent(&writeEvent), S_OK);
    // The handle is worked out at each call and not fixed by Set: the same operation gives the
    // event here and INVALID_HANDLE_VALUE once the source is written.
    EXPECT_EQ(m_pOperation->GetWaitHandle(), writeEvent);
    ASSERT_EQ(source->SignalWriteCompletion(), S_OK);
    EXPECT_EQ(m_pOperation->GetWaitHandle(), INVALID_HANDLE_VALUE);
}

TEST_F(SendCommandOperationTest, ItSendsItsOwnCopyOfTheRecordAndLetsTheContentsGo)
{
    IKzSurface* source = m_f.Surface(1);
    IKzSurface* destination = m_f.Surface(5);
    SKzkGPDMATxElement record{};
    record.sSource.dwSize = 152;
    record.sSource.ulOnBoardHandle = 0x1234;
    ASSERT_EQ(m_pOperation->Set(source, destination, 4, 0x90072400, &record, sizeof(record), nullptr, 0,
                                m_f.m_pDriverManager),
              S_OK);
    record.sSource.ulOnBoardHandle = 0;  // the caller's record may go
    // Release returns the references that remain, so an AddRef and Release pair reads the count
    // without changing it. It gives 2 while the operation holds the source and 1 after Execute has
    // let it go.
    source->AddRef();
    EXPECT_EQ(source->Release(), 2u);  // the fixture's and the operation's
    EXPECT_EQ(m_pOperation->Execute(), S_OK);
    source->AddRef();
    EXPECT_EQ(source->Release(), 1u);
    ULONG device = 0;
    const SKzkGPDMATxElement sent = m_f.m_pDriverManager->Only<SKzkGPDMATxElement>(&device);
    // The source is in host memory, for which CKzqIODMACopy picks channel 5. Channel 4 arrives
    // because the operation passes on the device given to Set and makes no choice of its own.
    EXPECT_EQ(device, 4u);
    EXPECT_EQ(sent.sSource.ulOnBoardHandle, 0x1234u);
}

TEST_F(SendCommandOperationTest, RecordsLongerThanItsCopyAreRefused)
{
    SKzkGPDMATxElement record{};
    // Everything but the size is valid, and the size is just one byte more than the operation can
    // store, so this pins the exact limit.
    EXPECT_EQ(m_pOperation->Set(m_f.Surface(1), m_f.Surface(5), 4, 0x90072400, &record, sizeof(record) + 1, nullptr,
                                0, m_f.m_pDriverManager),
              KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(m_pOperation->Set(nullptr, m_f.Surface(5), 4, 0x90072400, &record, sizeof(record), nullptr, 0,
                                m_f.m_pDriverManager),
              KZ_E_INVALID_POINTER);
    // Never set: it sends nothing.
    EXPECT_EQ(m_pOperation->Execute(), KZ_E_NOT_INITIALIZED);
    EXPECT_EQ(m_f.m_pDriverManager->RequestCount(), 0u);
}

}  // namespace

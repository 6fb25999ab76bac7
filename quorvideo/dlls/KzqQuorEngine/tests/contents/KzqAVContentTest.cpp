// The AV content core over the software driver manager: creation, counts and their done
// events, errors, write timing, reset and flush, alias forwarding, custom objects, names,
// driver-side failures, and one content written and read by several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include <KzResultCodes.h>

#include "KzqTestAVContent.h"
#include "drivermanagers/KzqSoftwareDriverManager.h"

namespace
{

// A timeout of 0 asks for the state without blocking, so an event that is not set gives false at
// once.
bool IsSignalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

// Whole ticks per microsecond, rounded down: 10,000,000 ticks a second give 10, and 3,579,545 give
// 3. The tests divide raw counters by it and compare for equality, so the rounding has to match
// that of the content.
ULONGLONG TicksPerMicrosecond()
{
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const ULONGLONG ticks = static_cast<ULONGLONG>(frequency.QuadPart) / 1000000ULL;
    // A counter slower than 1 MHz would give 0 here, and the callers divide by the result.
    return ticks ? ticks : 1;
}

// A driver manager that passes every request to the software driver manager, except
// that it may spoil the event names it hands back or refuse one control code.
class CSpoilingDriverManager : public CKzLightUnknown, public IKzqKernelDriverManager
{
public:
    CSpoilingDriverManager() : CKzLightUnknown(u"SpoilingDriverManager", nullptr) {}
    // Gives up the inner manager. A content made on this object must be released before it, as its
    // last requests still pass through here.
    ~CSpoilingDriverManager() override { m_pInner->Release(); }

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP IoControl(ULONG index, ULONG code, LPVOID in, ULONG inSize, LPVOID out, ULONG outSize) override
    {
        // A refused request does not reach the inner manager at all, so its state stays as it was.
        if (code == m_ulRefusedCode)
            return m_hrRefusal;
        const HRESULT hr = m_pInner->IoControl(index, code, in, inSize, out, outSize);
        // The object has already been created in the inner table when its read event name is
        // filled with 'R' and left without a terminator. The content must notice the bad name and
        // still have the object released.
        if (SUCCEEDED(hr) && code == KZ_IOCTL_MISC_CREATE_SYNCHRO_OBJECT && m_bUnterminatedReadName)
            std::memset(static_cast<SKzSynchroObjectCreate*>(out)->szReadDoneEventName, 'R',
                        KZ_SYNCHRO_EVENT_NAME_BYTES);
        return hr;
    }
    STDMETHODIMP GetDeviceDescription(REFGUID g, ULONG n, SKzqDeviceDescription* d) override
    {
        return m_pInner->GetDeviceDescription(g, n, d);
    }
    STDMETHODIMP GetDeviceCount(REFGUID g, ULONG* c) override { return m_pInner->GetDeviceCount(g, c); }

    // Public so that a test can count the objects in the table behind this wrapper.
    CKzqSoftwareDriverManager* m_pInner = new CKzqSoftwareDriverManager();
    bool m_bUnterminatedReadName = false;
    ULONG m_ulRefusedCode = 0;
    HRESULT m_hrRefusal = S_OK;
};

class KzqAVContent : public testing::Test
{
protected:
    // Contents are released before the driver manager that holds their synchronisation objects.
    // They go in the order they were made, so a reference content is released here before its
    // alias.
    void TearDown() override
    {
        for (CKzqTestAVContent* content : m_contents)
            content->Release();
        m_pManager->Release();
    }

    // The fixture owns what this returns, and a test must not release it. EXPECT is used because
    // ASSERT cannot return from a function with a result; a content that failed is still stored,
    // so TearDown releases it.
    CKzqTestAVContent* Make(ULONG kind = keKzAVContentDescribed)
    {
        HRESULT hr = E_FAIL;
        auto* content = new CKzqTestAVContent(m_pManager, kind, &hr);
        EXPECT_EQ(hr, S_OK);
        m_contents.push_back(content);
        return content;
    }

    // Read straight from the shared record, not through the getter under test.
    LONG Reads(CKzqTestAVContent* c) { return c->Record()->lReadCount; }
    LONG Writes(CKzqTestAVContent* c) { return c->Record()->lWriteCount; }
    // Goes through GetLastError, so it yields the code as a caller sees it, which may differ from
    // the form stored in the record.
    HRESULT Error(CKzqTestAVContent* c)
    {
        HRESULT hr = S_OK;
        EXPECT_EQ(c->GetLastError(&hr), S_OK);
        return hr;
    }
    HANDLE ReadDone(CKzqTestAVContent* c)
    {
        HANDLE event = nullptr;
        EXPECT_EQ(c->GetReadCompletionEvent(&event), S_OK);
        return event;
    }
    HANDLE WriteDone(CKzqTestAVContent* c)
    {
        HANDLE event = nullptr;
        EXPECT_EQ(c->GetWriteCompletionEvent(&event), S_OK);
        return event;
    }

    CKzqSoftwareDriverManager* m_pManager = new CKzqSoftwareDriverManager();
    std::vector<CKzqTestAVContent*> m_contents;
};

// Runs the four accepted kinds. The contents stay alive until TearDown, so the table holds four
// objects at the end, one for each.
TEST_F(KzqAVContent, CreationGivesARecordTwoUnsignalledEventsAndTheAddressAsName)
{
    for (ULONG kind : {1u, 2u, 3u, 4u}) {
        CKzqTestAVContent* content = Make(kind);
        SKzSynchroObjectRecord* record = content->Record();
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->dwSize, 192u);
        EXPECT_EQ(record->sStatusBlock.dwSize, 64u);
        EXPECT_NE(content->Core().GetIdentifier(), 0u);
        EXPECT_FALSE(IsSignalled(ReadDone(content)));
        EXPECT_FALSE(IsSignalled(WriteDone(content)));
        EXPECT_FALSE(content->IsWriteCompleted());

        // Room to spare: "0x", 16 digits and the terminator take 19 of the 40 characters.
        WCHAR name[40];
        ASSERT_EQ(content->GetName(name, 40), S_OK);
        char expected[40];
        std::snprintf(expected, sizeof(expected), "0x%016llX",
                      static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(&content->Core())));
        // Widens the ASCII text character by character, so both sides are UTF-16 strings.
        EXPECT_EQ(std::u16string(name), std::u16string(expected, expected + std::strlen(expected)));
    }
    EXPECT_EQ(m_pManager->GetSynchroObjectTable()->GetObjectCount(), 4u);
}

// 0 and 5 lie just outside the accepted kinds 1 to 4, and the third case has a good kind but no
// manager.
TEST_F(KzqAVContent, CreationRefusesUnknownKindsAndAMissingDriverManager)
{
    struct Case
    {
        ULONG kind;
        IKzqKernelDriverManager* manager;
    } cases[] = {{0, m_pManager}, {5, m_pManager}, {1, nullptr}};
    for (const Case& c : cases) {
        // Starts as success, so the failure seen afterwards was written by the constructor.
        HRESULT hr = S_OK;
        {
            // The core lives in a block of its own, so its destructor also runs after a failed
            // construction, before the result and the table are checked.
            CKzqAVContent core(c.manager, c.kind, &hr);
            EXPECT_EQ(core.GetRecord(), nullptr);
        }
        EXPECT_EQ(hr, KZ_E_FAIL) << c.kind;
    }
    // The same without an engine to ask for its driver manager.
    for (ULONG kind : {0u, 1u}) {
        HRESULT hr = S_OK;
        // The cast picks the constructor that takes an engine. A kind that is otherwise accepted
        // fails here too, because there is no engine to get a driver manager from.
        CKzqAVContent core(static_cast<IKzQuorEngine*>(nullptr), kind, &hr);
        EXPECT_EQ(hr, KZ_E_FAIL) << kind;
        EXPECT_EQ(core.GetRecord(), nullptr);
    }
    // No refused creation left an object behind.
    EXPECT_EQ(m_pManager->GetSynchroObjectTable()->GetObjectCount(), 0u);
}

TEST_F(KzqAVContent, DestructionReleasesTheSynchronisationObject)
{
    HRESULT hr = E_FAIL;
    // Not made through Make, because TearDown would then release it a second time.
    auto* content = new CKzqTestAVContent(m_pManager, keKzAVContentDescribed, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(m_pManager->GetSynchroObjectTable()->GetObjectCount(), 1u);
    content->Release();
    EXPECT_EQ(m_pManager->GetSynchroObjectTable()->GetObjectCount(), 0u);
}

TEST_F(KzqAVContent, AnUnterminatedEventNameFromTheDriverSideIsRefused)
{
    auto* spoiling = new CSpoilingDriverManager();
    // Set before the core is made, since the names are handed back during its construction.
    spoiling->m_bUnterminatedReadName = true;
    HRESULT hr = S_OK;
    {
        CKzqAVContent core(spoiling, keKzAVContentDescribed, &hr);
        EXPECT_EQ(core.GetRecord(), nullptr);
        // Flush on a core without a record succeeds and does nothing that would need one.
        EXPECT_EQ(core.Flush(), S_OK);
    }
    EXPECT_EQ(hr, KZ_SYSTEM_EVENT_E_OPEN);
    // The half-built core still released its object.
    EXPECT_EQ(spoiling->m_pInner->GetSynchroObjectTable()->GetObjectCount(), 0u);
    // Comes after the table was read, because the table belongs to the inner manager that goes
    // with this object.
    spoiling->Release();
}

// Two increments need two completions. The first takes the count from 2 to 1 and leaves the event
// unset; the second reaches 0 and sets it. Reads and writes are checked the same way, on separate
// counts and events.
TEST_F(KzqAVContent, CountsRiseAndFallAndTheirEventsAreSetAtZero)
{
    CKzqTestAVContent* content = Make();
    ASSERT_EQ(content->IncrementWriteCount(), S_OK);
    ASSERT_EQ(content->IncrementWriteCount(), S_OK);
    EXPECT_EQ(Writes(content), 2);
    ASSERT_EQ(content->SignalWriteCompletion(), S_OK);
    EXPECT_FALSE(IsSignalled(WriteDone(content)));
    ASSERT_EQ(content->SignalWriteCompletion(), S_OK);
    EXPECT_TRUE(IsSignalled(WriteDone(content)));
    EXPECT_TRUE(content->IsWriteCompleted());

    ASSERT_EQ(content->IncrementReadCount(), S_OK);
    ASSERT_EQ(content->IncrementReadCount(), S_OK);
    LONG count = 0;
    ASSERT_EQ(content->GetReadCount(&count), S_OK);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(content->SignalReadCompletion(), S_OK);
    EXPECT_FALSE(IsSignalled(ReadDone(content)));
    ASSERT_EQ(content->SignalReadCompletion(), S_OK);
    EXPECT_TRUE(IsSignalled(ReadDone(content)));
    EXPECT_EQ(Error(content), S_OK);
}

TEST_F(KzqAVContent, ACompletionWithoutIncrementIsRefusedAndRecorded)
{
    struct Case
    {
        // A pointer to the member function lets both completions run through the same checks.
        HRESULT (CKzqTestAVContent::*signal)();
        HRESULT expected;
    } cases[] = {{&CKzqTestAVContent::SignalReadCompletion, KZ_E_READ_COUNT_NOT_INCREMENTED},
                 {&CKzqTestAVContent::SignalWriteCompletion, KZ_E_WRITE_COUNT_NOT_INCREMENTED}};
    for (const Case& c : cases) {
        CKzqTestAVContent* content = Make();
        // Refused at a count of 0: the count does not become -1, no event is set, and the refusal
        // is kept as the content's last error.
        EXPECT_EQ((content->*c.signal)(), c.expected);
        EXPECT_EQ(Reads(content), 0);
        EXPECT_EQ(Writes(content), 0);
        EXPECT_EQ(Error(content), c.expected);
        EXPECT_FALSE(IsSignalled(ReadDone(content)));
        EXPECT_FALSE(IsSignalled(WriteDone(content)));
    }
}

// Makes a race repeatable with a hook on the reference, which the alias calls while it completes
// its own read.
TEST_F(KzqAVContent, ACountTakenBelowZeroMeanwhileIsRepairedAndReported)
{
    CKzqTestAVContent* reference = Make();
    CKzqTestAVContent* alias = Make(keKzAVContentAlias);
    ASSERT_EQ(alias->AssignAlias(reference, keKzAliasReadWrite), S_OK);
    ASSERT_EQ(alias->IncrementReadCount(), S_OK);
    // Another party takes the alias's count down while the alias completes.
    reference->m_onSignalReadCompletion = [alias] { InterlockedDecrement(&alias->Record()->lReadCount); };
    // The alias's count is 1 at the start, so the call is not refused as uncounted. The hook takes
    // it to 0 in the middle, and the alias's own decrement would then leave -1. The count is put
    // back to 0 and the call reports it.
    EXPECT_EQ(alias->SignalReadCompletion(), KZ_E_READ_COUNT_ALREADY_AT_ZERO);
    EXPECT_EQ(Reads(alias), 0);
    EXPECT_EQ(Error(alias), KZ_E_READ_COUNT_ALREADY_AT_ZERO);
    // The hook holds a bare pointer to the alias, so it is removed before TearDown releases the
    // two contents.
    reference->m_onSignalReadCompletion = nullptr;
}

// The stored form has bit 0x40000000 set: 0x80004005 is stored as 0xC0004005 and read back as
// 0x80004005. The third code already has that bit, is stored unchanged and must come back
// unchanged, so reading cannot simply clear the bit from every value.
TEST_F(KzqAVContent, OnlyTheFirstErrorIsKeptInItsStoredFormUntilReset)
{
    struct Case
    {
        HRESULT code;
        LONG stored;
    } cases[] = {{static_cast<HRESULT>(0x80004005), static_cast<LONG>(0xC0004005)},
                 {KZ_E_FAIL, static_cast<LONG>(0xC9998FFF)},
                 {static_cast<HRESULT>(0xE306F005), static_cast<LONG>(0xE306F005)}};
    for (const Case& c : cases) {
        CKzqTestAVContent* content = Make();
        // S_OK is not an error and does not take up the place of the first one.
        EXPECT_EQ(content->SetLastError(S_OK), S_OK);
        EXPECT_EQ(Error(content), S_OK);
        ASSERT_EQ(content->SetLastError(c.code), S_OK);
        EXPECT_EQ(content->Record()->lLastError, c.stored);
        EXPECT_EQ(Error(content), c.code);
        // A later error is accepted with S_OK but not stored. Only Reset makes room for a new one.
        ASSERT_EQ(content->SetLastError(KZ_E_NOT_FOUND), S_OK);
        EXPECT_EQ(Error(content), c.code);
        ASSERT_EQ(content->Reset(), S_OK);
        EXPECT_EQ(Error(content), S_OK);
    }
}

// Written into the record directly, the second error is converted on reading like the first:
// 0xC0000057 comes back as 0x80000057. It does not count as the first error, so SetLastError can
// still store one, which then takes precedence.
TEST_F(KzqAVContent, TheSecondErrorIsReportedWhenThereIsNoLastError)
{
    CKzqTestAVContent* content = Make();
    content->Record()->lSecondError = static_cast<LONG>(0xC0000057);
    EXPECT_EQ(Error(content), static_cast<HRESULT>(0x80000057));
    ASSERT_EQ(content->SetLastError(KZ_E_FAIL), S_OK);
    EXPECT_EQ(Error(content), KZ_E_FAIL);
    ASSERT_EQ(content->Reset(), S_OK);
    EXPECT_EQ(content->Record()->lSecondError, 0);
}

// Runs once with a pending write and once with a pending read; one count above zero is enough for
// the refusal.
TEST_F(KzqAVContent, ResetAndFlushAreRefusedWhileACountIsNotZero)
{
    for (bool reads : {false, true}) {
        CKzqTestAVContent* content = Make();
        ASSERT_EQ(reads ? content->IncrementReadCount() : content->IncrementWriteCount(), S_OK);
        // The error, the time stamp and the stop mark give the record something to lose, so a
        // refused call that had already begun clearing would show.
        ASSERT_EQ(content->SetLastError(KZ_E_FAIL), S_OK);
        const ULONGLONG stamp = 77;
        ASSERT_EQ(content->SetTimeStamp(&stamp), S_OK);
        ASSERT_EQ(content->MarkWriteStopTime(), S_OK);
        SKzSynchroObjectRecord before;
        std::memcpy(&before, content->Record(), sizeof(before));

        // A refusal leaves no trace in the record, not even as a last error, which the comparison
        // of all its bytes confirms.
        EXPECT_EQ(content->Reset(), KZ_E_AVCONTENT_IN_USE);
        EXPECT_EQ(content->Flush(), KZ_E_AVCONTENT_IN_USE);
        EXPECT_EQ(std::memcmp(&before, content->Record(), sizeof(before)), 0);

        // Taking the count to 0 also sets the done event, so the checks below show that Flush
        // clears the events again.
        ASSERT_EQ(reads ? content->SignalReadCompletion() : content->SignalWriteCompletion(), S_OK);
        EXPECT_EQ(content->Flush(), S_OK);
        // Starts at 1, so the expected 0 must have been written by the getter.
        ULONGLONG value = 1;
        ULONG fields = 1;
        EXPECT_EQ(content->GetTimeStamp(&value), S_OK);
        EXPECT_EQ(value, 0u);
        EXPECT_EQ(content->GetFieldCount(&fields), S_OK);
        EXPECT_EQ(fields, 0u);
        EXPECT_EQ(Error(content), S_OK);
        EXPECT_FALSE(IsSignalled(ReadDone(content)));
        EXPECT_FALSE(IsSignalled(WriteDone(content)));
    }
}

// Fills the fields with values that are not zero and checks which of them Reset clears. The
// reference id and the alias type have to survive it.
TEST_F(KzqAVContent, ResetClearsTheDriverFieldsAndKeepsTheAlias)
{
    CKzqTestAVContent* content = Make();
    SKzSynchroObjectRecord* record = content->Record();
    record->lStatusWord = 5;
    record->ui64StatusValue = 6;
    record->lStatusFlags = 7;
    // Overwrites the block's own size as well, so Reset has to restore it to 64 and not merely
    // zero the data.
    std::memset(&record->sStatusBlock, 0xAB, sizeof(record->sStatusBlock));
    record->ui64ReferenceId = 99;
    record->lAliasType = keKzAliasReadOnly;
    ASSERT_EQ(content->Reset(), S_OK);
    EXPECT_EQ(record->lStatusWord, 0);
    // The unary plus makes a temporary value, so the macro's reference parameters bind to that and
    // not to the field in the record.
    EXPECT_EQ(+record->ui64StatusValue, 0u);
    EXPECT_EQ(record->lStatusFlags, 0);
    EXPECT_EQ(record->sStatusBlock.dwSize, 64u);
    for (BYTE b : record->sStatusBlock.abData)
        EXPECT_EQ(b, 0);
    EXPECT_EQ(+record->ui64ReferenceId, 99u);
    EXPECT_EQ(record->lAliasType, keKzAliasReadOnly);
}

// Checks the getters against the raw counters in the record: counters are returned as they are,
// times and durations are divided down to microseconds.
TEST_F(KzqAVContent, WriteMarksGiveFieldsAndDurations)
{
    CKzqTestAVContent* content = Make();
    ULONGLONG value = 0;
    // Nothing has been marked yet, so even index 0 is out of range.
    EXPECT_EQ(content->GetFieldWriteStartTime(0, &value), KZ_E_INVALID_INDEX);
    EXPECT_EQ(content->GetFieldWriteStopCounter(0, &value), KZ_E_INVALID_INDEX);

    // Only a stop mark: the duration is the stop counter itself.
    ASSERT_EQ(content->MarkWriteStopTime(), S_OK);
    // No start was marked, so the start counter is 0 and the difference is the stop counter alone.
    const ULONGLONG stop = content->Record()->ui64WriteStopCounter;
    ASSERT_EQ(content->GetWriteDuration(&value), S_OK);
    EXPECT_EQ(value, stop / TicksPerMicrosecond());
    ASSERT_EQ(content->Flush(), S_OK);

    // Four pairs of marks for three field slots: the field count and the start mark count both
    // stop at 3, and the last slot's stop still equals the stop of the whole write.
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(content->MarkWriteStartTime(), S_OK);
        ASSERT_EQ(content->MarkWriteStopTime(), S_OK);
    }
    SKzSynchroObjectRecord* record = content->Record();
    ULONG fields = 0;
    ASSERT_EQ(content->GetFieldCount(&fields), S_OK);
    EXPECT_EQ(fields, 3u);
    EXPECT_EQ(record->lStartMarkCount, 3);
    EXPECT_EQ(+record->aui64FieldWriteStopCounter[2], +record->ui64WriteStopCounter);
    // The write as a whole starts with its first field.
    EXPECT_EQ(+record->ui64WriteStartCounter, +record->aui64FieldWriteStartCounter[0]);
    for (ULONG field = 0; field < 3; ++field) {
        ULONGLONG counter = 0;
        ASSERT_EQ(content->GetFieldWriteStopCounter(field, &counter), S_OK);
        EXPECT_EQ(counter, +record->aui64FieldWriteStopCounter[field]);
        ASSERT_EQ(content->GetFieldWriteStartTime(field, &value), S_OK);
        EXPECT_EQ(value, record->aui64FieldWriteStartCounter[field] / TicksPerMicrosecond());
        ASSERT_EQ(content->GetFieldWriteDuration(field, &value), S_OK);
        // The difference is taken first and divided once. Dividing both counters first could be
        // off by one: with 10 ticks a microsecond, 19 and 21 differ by 2 ticks, which is 0, while
        // 2 - 1 would give 1.
        EXPECT_EQ(value, (record->aui64FieldWriteStopCounter[field] - record->aui64FieldWriteStartCounter[field]) /
                             TicksPerMicrosecond());
    }
    // One past the last field.
    EXPECT_EQ(content->GetFieldWriteDuration(3, &value), KZ_E_INVALID_INDEX);
    ASSERT_EQ(content->GetWriteStopTime(&value), S_OK);
    EXPECT_EQ(value, record->ui64WriteStopCounter / TicksPerMicrosecond());

    // A start after the stop is an error, for the whole write and for a field.
    record->ui64WriteStartCounter = record->ui64WriteStopCounter + 1;
    record->aui64FieldWriteStartCounter[1] = record->aui64FieldWriteStopCounter[1] + 1;
    EXPECT_EQ(content->GetWriteDuration(&value), KZ_E_MARKWRITE_ERROR);
    EXPECT_EQ(content->GetFieldWriteDuration(1, &value), KZ_E_MARKWRITE_ERROR);
}

// The null check comes before the others: GetAliasReference would otherwise refuse this kind of
// content as not supported, and the field getters would refuse index 0 because nothing was marked.
// The two name methods answer with KZ_E_INVALID_POINTER, the rest with KZ_E_INVALID_PARAMETER.
TEST_F(KzqAVContent, NullOutPointersAreRefused)
{
    CKzqTestAVContent* c = Make();
    EXPECT_EQ(c->GetAliasType(nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(c->GetAliasReference(nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(c->GetWriteDuration(nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(c->GetFieldWriteDuration(0, nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(c->GetFieldWriteStartTime(0, nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(c->GetFieldWriteStopTime(0, nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(c->GetLastError(nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(c->GetFieldCount(nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(c->GetReadCompletionEvent(nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(c->GetReadCount(nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(c->GetWriteStartTime(nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(c->GetWriteStopCounter(nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(c->GetTimeStamp(nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(c->SetTimeStamp(nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(c->GetWriteCount(nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(c->SetName(nullptr), KZ_E_INVALID_POINTER);
    EXPECT_EQ(c->GetName(nullptr, 10), KZ_E_INVALID_POINTER);
}

TEST_F(KzqAVContent, TheNameIsSetAndReadWithinTheCallersBuffer)
{
    CKzqTestAVContent* content = Make();
    ASSERT_EQ(content->SetName(u"Frame"), S_OK);
    // "Frame" needs six characters with its terminator, so a size of 5 is one short. The x's make
    // a write visible: the refused call leaves an empty string and no shortened name.
    WCHAR buffer[6] = {u'x', u'x', u'x', u'x', u'x', u'x'};
    EXPECT_EQ(content->GetName(buffer, 5), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(buffer[0], 0);
    ASSERT_EQ(content->GetName(buffer, 6), S_OK);
    EXPECT_EQ(std::u16string(buffer), u"Frame");
}

TEST_F(KzqAVContent, TimeStampIsKeptAsGiven)
{
    CKzqTestAVContent* content = Make();
    // Uses both 32-bit halves and the top bit, so a value cut or sign-changed on the way would not
    // match.
    const ULONGLONG stamp = 0xFEDCBA9876543210ULL;
    ASSERT_EQ(content->SetTimeStamp(&stamp), S_OK);
    ULONGLONG read = 0;
    ASSERT_EQ(content->GetTimeStamp(&read), S_OK);
    EXPECT_EQ(read, stamp);
}

// An object that shows its reference count, so the test can see who holds it.
class CCountedObject : public CKzLightUnknown
{
public:
    CCountedObject() : CKzLightUnknown(u"CountedObject", nullptr) {}
    ULONG References() const { return static_cast<ULONG>(m_cRef); }
};

// Follows two objects through attach, get, detach and flush. A count of 1 is the test's own
// reference, and 2 means the content holds the object too.
TEST_F(KzqAVContent, CustomObjectsAreKeptOncePerGuidAndLetGoByFlush)
{
    CKzqTestAVContent* content = Make();
    auto* first = new CCountedObject();
    auto* second = new CCountedObject();
    IUnknown* firstUnknown = KzAsUnknown(first);
    IUnknown* secondUnknown = KzAsUnknown(second);
    const GUID a = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    // Differs from the first GUID in its last byte only, so a comparison that stops early would
    // mix the two up.
    const GUID b = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 12}};

    EXPECT_EQ(content->AttachCustomObject(nullptr, firstUnknown), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(content->AttachCustomObject(&a, nullptr), KZ_E_INVALID_PARAMETER);
    ASSERT_EQ(content->AttachCustomObject(&a, firstUnknown), S_OK);
    // The refused object gains no reference, and the one attached first stays in place.
    EXPECT_EQ(content->AttachCustomObject(&a, secondUnknown), KZ_E_ALREADY_ATTACHED);
    EXPECT_EQ(first->References(), 2u);
    EXPECT_EQ(second->References(), 1u);

    IUnknown* got = nullptr;
    ASSERT_EQ(content->GetCustomObject(&a, &got), S_OK);
    EXPECT_EQ(got, firstUnknown);
    // GetCustomObject hands out a reference that the caller must release.
    got->Release();
    EXPECT_EQ(content->GetCustomObject(&b, &got), KZ_E_NOT_FOUND);
    EXPECT_EQ(content->GetCustomObject(&a, nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(content->DetachCustomObject(&b), KZ_E_NOT_FOUND);
    EXPECT_EQ(content->DetachCustomObject(nullptr), KZ_E_INVALID_PARAMETER);

    ASSERT_EQ(content->AttachCustomObject(&b, secondUnknown), S_OK);
    ASSERT_EQ(content->DetachCustomObject(&b), S_OK);
    EXPECT_EQ(second->References(), 1u);
    // Attached again so that Flush has two objects to let go, one of them attached since the
    // beginning.
    ASSERT_EQ(content->AttachCustomObject(&b, secondUnknown), S_OK);
    ASSERT_EQ(content->Flush(), S_OK);
    EXPECT_EQ(first->References(), 1u);
    EXPECT_EQ(second->References(), 1u);
    EXPECT_EQ(content->GetCustomObject(&a, &got), KZ_E_NOT_FOUND);
    // Gives up the test's own reference, the last one on each object.
    first->NonDelegatingRelease();
    second->NonDelegatingRelease();
}

// A content that is no alias refuses the question. An alias without a reference answers S_OK with
// a null pointer, so a caller must check the pointer as well as the result.
TEST_F(KzqAVContent, OnlyAliasesHaveAReference)
{
    CKzqTestAVContent* content = Make();
    IKzAVContent* reference = nullptr;
    EXPECT_EQ(content->GetAliasReference(&reference), KZ_E_NOT_SUPPORTED);
    CKzqTestAVContent* alias = Make(keKzAVContentAlias);
    ASSERT_EQ(alias->GetAliasReference(&reference), S_OK);
    EXPECT_EQ(reference, nullptr);
    ASSERT_EQ(alias->AssignAlias(content, keKzAliasReadWrite), S_OK);
    ASSERT_EQ(alias->GetAliasReference(&reference), S_OK);
    EXPECT_EQ(reference, static_cast<IKzAVContent*>(content));
    // The getter added a reference for the caller.
    reference->Release();
    ULONG type = 0;
    ASSERT_EQ(alias->GetAliasType(&type), S_OK);
    EXPECT_EQ(type, static_cast<ULONG>(keKzAliasReadWrite));
}

TEST_F(KzqAVContent, AReadWriteAliasForwardsCountsErrorsAndMarksToItsReference)
{
    CKzqTestAVContent* reference = Make();
    CKzqTestAVContent* alias = Make(keKzAVContentAlias);
    ASSERT_EQ(alias->AssignAlias(reference, keKzAliasReadWrite), S_OK);
    // The two holds.
    EXPECT_EQ(Reads(reference), 1);
    EXPECT_EQ(Writes(reference), 1);

    // The first increment of each kind uses its hold, the second is forwarded.
    ASSERT_EQ(alias->IncrementWriteCount(), S_OK);
    ASSERT_EQ(alias->IncrementWriteCount(), S_OK);
    ASSERT_EQ(alias->IncrementReadCount(), S_OK);
    ASSERT_EQ(alias->IncrementReadCount(), S_OK);
    // Each count was 1 from its hold. The first increment used that up without a change, and the
    // second added one, which makes 2.
    EXPECT_EQ(Writes(reference), 2);
    EXPECT_EQ(Reads(reference), 2);

    ASSERT_EQ(alias->MarkWriteStartTime(), S_OK);
    ASSERT_EQ(alias->MarkWriteStopTime(), S_OK);
    EXPECT_EQ(reference->Record()->lStopMarkCount, 1);
    EXPECT_EQ(reference->Record()->lStartMarkCount, 1);

    // Two completions against a count of 2: the reference reaches 0 and its event is set, just as
    // if it had been completed directly.
    ASSERT_EQ(alias->SignalWriteCompletion(), S_OK);
    ASSERT_EQ(alias->SignalWriteCompletion(), S_OK);
    EXPECT_EQ(Writes(reference), 0);
    EXPECT_TRUE(IsSignalled(WriteDone(reference)));
    ASSERT_EQ(alias->SignalReadCompletion(), S_OK);
    ASSERT_EQ(alias->SignalReadCompletion(), S_OK);
    EXPECT_EQ(Reads(reference), 0);
    EXPECT_TRUE(IsSignalled(ReadDone(reference)));

    ASSERT_EQ(alias->SetLastError(KZ_E_NOT_FOUND), S_OK);
    EXPECT_EQ(Error(reference), KZ_E_NOT_FOUND);

    // The holds were used by the increments above, so Flush must not give them back again. The
    // counts stay at 0 and the alias drops its reference.
    ASSERT_EQ(alias->Flush(), S_OK);
    EXPECT_EQ(Reads(reference), 0);
    EXPECT_EQ(Writes(reference), 0);
    IKzAVContent* held = nullptr;
    ASSERT_EQ(alias->GetAliasReference(&held), S_OK);
    EXPECT_EQ(held, nullptr);
}

// The opposite case: the alias is assigned but never counted, so its holds are still open and
// Flush has to return them.
TEST_F(KzqAVContent, FlushingAnUnusedAliasGivesItsHoldsBack)
{
    CKzqTestAVContent* reference = Make();
    ASSERT_EQ(reference->IncrementReadCount(), S_OK);
    for (ULONG type : {static_cast<ULONG>(keKzAliasReadWrite), static_cast<ULONG>(keKzAliasReadOnly)}) {
        CKzqTestAVContent* alias = Make(keKzAVContentAlias);
        ASSERT_EQ(alias->AssignAlias(reference, type), S_OK);
        // The reference's own reader accounts for 1, so whatever is above that comes from the
        // alias.
        EXPECT_GT(Reads(reference), 1);
        EXPECT_EQ(alias->Flush(), S_OK) << type;
        EXPECT_EQ(Reads(reference), 1) << type;
        EXPECT_EQ(Writes(reference), 0) << type;
    }
    // The reference's own read can still be completed. Had a Flush taken one read too many, this
    // would be refused and recorded as an error.
    ASSERT_EQ(reference->SignalReadCompletion(), S_OK);
    EXPECT_EQ(Error(reference), S_OK);
}

TEST_F(KzqAVContent, AReadOnlyAliasRefusesWritesAndWaitsForItsReferencesWrite)
{
    CKzqTestAVContent* reference = Make();
    ASSERT_EQ(reference->IncrementWriteCount(), S_OK);
    CKzqTestAVContent* alias = Make(keKzAVContentAlias);
    ASSERT_EQ(alias->AssignAlias(reference, keKzAliasReadOnly), S_OK);
    // The hold of the alias and the driver side's count while the write is pending.
    EXPECT_EQ(Reads(reference), 2);
    EXPECT_FALSE(alias->IsWriteCompleted());

    // The refused write leaves the alias's count at 0 but is recorded as an error in both the
    // alias and its reference.
    EXPECT_EQ(alias->IncrementWriteCount(), KZ_E_READ_ACCESS_ONLY);
    EXPECT_EQ(Writes(alias), 0);
    EXPECT_EQ(Error(alias), KZ_E_READ_ACCESS_ONLY);
    EXPECT_EQ(Error(reference), KZ_E_READ_ACCESS_ONLY);

    // The reference's write completes the alias through the driver side.
    ASSERT_EQ(reference->SignalWriteCompletion(), S_OK);
    EXPECT_TRUE(alias->IsWriteCompleted());
    // The driver side's count went with the completed write, from 2 to 1, and the alias's hold
    // remains.
    EXPECT_EQ(Reads(reference), 1);

    // This first read uses the hold, so the reference stays at 1, and the completion then takes it
    // to 0 and sets its event.
    ASSERT_EQ(alias->IncrementReadCount(), S_OK);
    ASSERT_EQ(alias->SignalReadCompletion(), S_OK);
    EXPECT_EQ(Reads(reference), 0);
    EXPECT_TRUE(IsSignalled(ReadDone(reference)));
    EXPECT_EQ(alias->Flush(), S_OK);
}

TEST_F(KzqAVContent, FlushingAReadOnlyAliasBeforeItsReferenceWasWrittenUnregistersAndReportsInUse)
{
    CKzqTestAVContent* reference = Make();
    ASSERT_EQ(reference->IncrementWriteCount(), S_OK);
    CKzqTestAVContent* alias = Make(keKzAVContentAlias);
    ASSERT_EQ(alias->AssignAlias(reference, keKzAliasReadOnly), S_OK);
    // Gives Flush an error to clear, which shows that it did its work although it reports the
    // content as in use.
    ASSERT_EQ(alias->SetLastError(KZ_E_FAIL), S_OK);

    // A failing result that still has its effect: the error is cleared, the reference is let go
    // and its read count returns to 0.
    EXPECT_EQ(alias->Flush(), KZ_E_AVCONTENT_IN_USE);
    // Unregistered: neither the hold nor the driver side's count remains.
    EXPECT_EQ(Reads(reference), 0);
    EXPECT_EQ(Error(alias), S_OK);
    IKzAVContent* held = nullptr;
    ASSERT_EQ(alias->GetAliasReference(&held), S_OK);
    EXPECT_EQ(held, nullptr);

    // The alias is no longer registered, so this completion does not reach it, unlike in the test
    // before.
    ASSERT_EQ(reference->SignalWriteCompletion(), S_OK);
    EXPECT_FALSE(alias->IsWriteCompleted());
}

TEST_F(KzqAVContent, AFailingWriteCompletionOfTheDriverSideIsRecordedAfterTheEvent)
{
    auto* spoiling = new CSpoilingDriverManager();
    // Only the write completion request is refused; creation and the other requests pass through
    // to the software manager.
    spoiling->m_ulRefusedCode = KZ_IOCTL_MISC_WRITE_COMPLETED;
    spoiling->m_hrRefusal = KZ_E_DEVICE_NOT_PRESENT;
    HRESULT hr = E_FAIL;
    auto* content = new CKzqTestAVContent(spoiling, keKzAVContentDescribed, &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(content->IncrementWriteCount(), S_OK);
    // The caller gets the driver side's result, yet the count is 0 and the event is set, so a
    // thread waiting for the write is not left hanging.
    EXPECT_EQ(content->SignalWriteCompletion(), KZ_E_DEVICE_NOT_PRESENT);
    EXPECT_TRUE(content->IsWriteCompleted());
    EXPECT_EQ(Writes(content), 0);
    EXPECT_EQ(Error(content), KZ_E_DEVICE_NOT_PRESENT);
    // Neither object is known to the fixture. The content goes first because it still uses the
    // manager.
    content->Release();
    spoiling->Release();
}

TEST_F(KzqAVContent, ThePrivateFaceHandsOutTheEventObjectsAndKeepsThePool)
{
    CKzqTestAVContent* content = Make();
    CKzSystemEvent* event = nullptr;
    ASSERT_EQ(content->Core().GetReadCompletionEventObject(&event), S_OK);
    // The event object and the public getter lead to the same handle.
    EXPECT_EQ(event->GetHandle(), ReadDone(content));
    ASSERT_EQ(content->Core().GetWriteCompletionEventObject(&event), S_OK);
    EXPECT_EQ(event->GetHandle(), WriteDone(content));

    EXPECT_TRUE(content->Core().IsSynchronizationAccessEnabled());
    ASSERT_EQ(content->Core().DisableSynchronizationAccess(), S_OK);
    EXPECT_FALSE(content->Core().IsSynchronizationAccessEnabled());
    ASSERT_EQ(content->Core().EnableSynchronizationAccess(), S_OK);
    EXPECT_TRUE(content->Core().IsSynchronizationAccessEnabled());

    // Not a real pool, only an address to tell apart. It is stored and compared here, and it is
    // replaced by null before the content is released.
    auto* pool = reinterpret_cast<IKzAVContentPoolManagerPrivate*>(content);
    ASSERT_EQ(content->Core().SetOwnerPool(pool), S_OK);
    EXPECT_EQ(content->Core().GetOwnerPool(), pool);
    ASSERT_EQ(content->Core().SetOwnerPool(nullptr), S_OK);
    EXPECT_EQ(content->Core().GetOwnerPool(), nullptr);
}

// Cycles of one content: writers raise the write count before they start and signal
// their completion on threads of their own; readers, counted before they start, wait for
// the write-done event, read and signal. The write-done event is never seen before every
// write completed, nor the read-done event before every read.
TEST_F(KzqAVContent, SeveralThreadsWriteAndReadOneContent)
{
    constexpr int kWriters = 4;
    constexpr int kReaders = 4;
    constexpr int kCycles = 25;
    CKzqTestAVContent* content = Make();
    std::atomic<int> writesDone{0};
    std::atomic<int> readsDone{0};
    // Counts everything the threads find wrong: an event seen too soon, a failed wait or a failed
    // completion.
    std::atomic<int> early{0};

    for (int cycle = 0; cycle < kCycles; ++cycle) {
        writesDone = 0;
        readsDone = 0;
        // Counted before any thread runs. If the writers counted themselves, the first could
        // finish and take the count to 0, setting the event while others had not yet begun.
        for (int i = 0; i < kWriters; ++i)
            ASSERT_EQ(content->IncrementWriteCount(), S_OK);
        for (int i = 0; i < kReaders; ++i)
            ASSERT_EQ(content->IncrementReadCount(), S_OK);
        const HANDLE writeDone = WriteDone(content);
        const HANDLE readDone = ReadDone(content);

        std::vector<std::thread> threads;
        for (int i = 0; i < kWriters; ++i)
            threads.emplace_back([&] {
                content->MarkWriteStartTime();
                content->MarkWriteStopTime();
                // Raised before the completion is signalled. The other way round, a reader could
                // wake on the event and still see 3 of 4 writers done.
                ++writesDone;
                if (FAILED(content->SignalWriteCompletion()))
                    ++early;
            });
        for (int i = 0; i < kReaders; ++i)
            threads.emplace_back([&] {
                // Four readers wait on one event, so it has to stay set after the first of them
                // has passed.
                if (WaitForSingleObject(writeDone, INFINITE) != WAIT_OBJECT_0 || writesDone != kWriters)
                    ++early;
                ++readsDone;
                if (FAILED(content->SignalReadCompletion()))
                    ++early;
            });
        // Waits for the event and not for the threads, so the count below is checked at the moment
        // the event promises that the reads are done.
        ASSERT_EQ(WaitForSingleObject(readDone, INFINITE), WAIT_OBJECT_0);
        EXPECT_EQ(readsDone.load(), kReaders);
        // A reader may still be inside its completion call when the event wakes this thread, so
        // the threads are joined before the record is checked and flushed.
        for (std::thread& t : threads)
            t.join();

        EXPECT_EQ(Reads(content), 0);
        EXPECT_EQ(Writes(content), 0);
        EXPECT_EQ(Error(content), S_OK);
        ULONG fields = 0;
        ASSERT_EQ(content->GetFieldCount(&fields), S_OK);
        // Four writers marked the content, but there are only three field slots.
        EXPECT_EQ(fields, 3u);
        // Prepares the next cycle by clearing the marks and both events. A write event left set
        // would let the next readers pass before their writers were done.
        ASSERT_EQ(content->Flush(), S_OK);
        EXPECT_FALSE(IsSignalled(writeDone));
        EXPECT_FALSE(IsSignalled(readDone));
    }
    EXPECT_EQ(early.load(), 0);
}

}  // namespace

// Aliases of audio samples: what an assignment refuses, the buffer they share, the holds
// they take on their reference and give back (also when an assignment fails half-way),
// counts, completions and errors forwarded, read-only aliases and their own valid length,
// the memory an alias keeps through a Flush, and several threads on one buffer.
#include <gtest/gtest.h>

#include <KzResultCodes.h>
#include <KzSync.h>
#include <algorithm>
#include <thread>
#include <vector>

#include "KzqAudioTestSupport.h"
#include "contents/KzqAudioSamplesMemoryBuffer.h"

namespace {

using SamplesPtr = TKzSmartPtr<IKzAudioSamples>;

// Gives each test a driver manager of its own, whose counters then show only what that test did.
// The tests keep their samples in local smart pointers, which are gone by the time TearDown runs.
class AudioSamplesAlias : public testing::Test
{
protected:
    void SetUp() override { m_driver = new CKzqTestDriverManager(); }
    void TearDown() override
    {
        // The test body's locals have been destroyed by now, so a count above 0 means that some
        // reference or on-board buffer was not given back.
        EXPECT_EQ(m_driver->GetSynchroObjectCount(), 0u);
        EXPECT_EQ(m_driver->GetLiveOnBoardBuffers(), 0u);
        m_driver->Release();
    }

    // Makes samples of the given kind on the fixture's driver; a null description suits the kinds
    // that get their memory later, the alias and the user buffer. A failed creation is recorded as
    // a test failure.
    SamplesPtr Create(ULONG kind, const SKzCreateAudioSamplesDescription* description = nullptr)
    {
        HRESULT hr = E_FAIL;
        IKzAudioSamples* samples = KzqTestCreateAudioSamples(kind, description, m_driver, &hr);
        EXPECT_EQ(hr, S_OK);
        SamplesPtr held;
        // The smart pointer takes its own reference, so the creation reference is released next
        // and the returned pointer is left as the only holder.
        held = samples;
        if (samples != nullptr)
            samples->Release();
        return held;
    }

    // The default of 4000 bytes is 1000 samples of 4 bytes, the sample size that the read-only
    // test shows when it counts 25 samples in 100 bytes.
    SamplesPtr CreateHost(ULONG size = 4000)
    {
        const SKzCreateAudioSamplesDescription description = KzqTestDescription(keKzMemoryHost, size);
        return Create(keKzAVContentDescribed, &description);
    }

    CKzqTestDriverManager* m_driver = nullptr;
};

// Null stands for a failed GetBuffer.
BYTE* AddressOf(IKzAudioSamples* samples)
{
    BYTE* address = nullptr;
    return SUCCEEDED(samples->GetBuffer(&address, nullptr)) ? address : nullptr;
}

// The preset value keeps a call that writes nothing from passing for a valid length of 0.
ULONG ValidLengthOf(IKzAudioSamples* samples)
{
    BYTE* address = nullptr;
    ULONG length = 0xFFFFFFFF;
    samples->GetBuffer(&address, &length);
    return length;
}

// Preset to a value that is no alias type, because 0 is a real answer here: it is what an
// unassigned alias reports.
ULONG AliasTypeOf(IKzAudioSamples* samples)
{
    ULONG type = 0xFFFFFFFF;
    samples->GetAliasType(&type);
    return type;
}

// Needs both a success code and a pointer. The reference that the query hands out is released on
// return, so asking does not change who holds the content.
bool HasReference(IKzAudioSamples* samples)
{
    TKzSmartPtr<IKzAVContent> reference;
    return SUCCEEDED(samples->GetAliasReference(&reference)) && !!reference;
}

// Starts from E_FAIL, so an expected S_OK can only come from the samples themselves.
HRESULT LastErrorOf(IKzAudioSamples* samples)
{
    HRESULT error = E_FAIL;
    samples->GetLastError(&error);
    return error;
}

// A timeout of 0 polls the event and never blocks the test.
bool IsSignalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

bool IsReadDone(IKzAudioSamples* samples)
{
    HANDLE event = nullptr;
    return SUCCEEDED(samples->GetReadCompletionEvent(&event)) && IsSignalled(event);
}

// --- refusals ---

TEST_F(AudioSamplesAlias, AssignmentRefusals)
{
    // A usable reference, passed in the cases that must fail for some other reason. Its counts are
    // checked after each case to show that a refusal takes no hold.
    SamplesPtr reference = CreateHost();
    // Neither of these two has any memory to share yet: no user buffer has been assigned to the
    // first and no reference to the second.
    SamplesPtr emptyUser = Create(keKzAVContentUserBuffer);
    SamplesPtr emptyAlias = Create(keKzAVContentAlias);
    // Held by a raw pointer, so its creation reference has to be released by hand at the end of
    // the test.
    auto* notAContent = new CKzqTestExtension();
    struct Case
    {
        const char* name;
        ULONG aliasKind;
        IUnknown* reference;
        ULONG aliasType;
        HRESULT expected;
    };
    const Case cases[] = {
        {"null reference", keKzAVContentAlias, nullptr, 1, KZ_E_INVALID_PARAMETER},
        {"alias type 0", keKzAVContentAlias, reference, 0, KZ_E_INVALID_PARAMETER},
        {"alias type 3", keKzAVContentAlias, reference, 3, KZ_E_INVALID_PARAMETER},
        {"not an alias", keKzAVContentUserBuffer, reference, 1, KZ_E_NOT_SUPPORTED},
        {"reference without memory", keKzAVContentAlias, emptyUser, 1, KZ_E_REFERENCE_NOT_ASSIGNED},
        {"reference an unassigned alias", keKzAVContentAlias, emptyAlias, 2, KZ_E_REFERENCE_NOT_ASSIGNED},
        {"reference not a content", keKzAVContentAlias, static_cast<IKzQuorEngineExtension*>(notAContent), 1,
         KZ_E_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SamplesPtr alias = Create(c.aliasKind);
        // Stops the test on a null pointer before it is used below.
        ASSERT_FALSE(!alias);
        EXPECT_EQ(alias->AssignAliasReference(c.reference, c.aliasType), c.expected);
        EXPECT_FALSE(HasReference(alias));
        EXPECT_EQ(AliasTypeOf(alias), 0u);
        EXPECT_EQ(KzqTestReadCount(reference), 0);
        EXPECT_EQ(KzqTestWriteCount(reference), 0);
    }
    notAContent->Release();
}

TEST_F(AudioSamplesAlias, AssigningAgainNeedsAFlush)
{
    SamplesPtr reference = CreateHost();
    SamplesPtr other = CreateHost();
    SamplesPtr alias = Create(keKzAVContentAlias);
    ASSERT_EQ(alias->AssignAliasReference(reference, keKzAliasReadWrite), S_OK);
    // The second reference would be acceptable in itself; it is refused because the first is still
    // assigned, and the address check below shows that the first stays in force.
    EXPECT_EQ(alias->AssignAliasReference(other, keKzAliasReadWrite), KZ_E_AVCONTENT_NOT_FLUSHED);
    EXPECT_EQ(AddressOf(alias), AddressOf(reference));
    ASSERT_EQ(alias->Flush(), S_OK);
    // After the Flush the same alias can take another reference, and with another alias type.
    ASSERT_EQ(alias->AssignAliasReference(other, keKzAliasReadOnly), S_OK);
    EXPECT_EQ(AddressOf(alias), AddressOf(other));
    EXPECT_EQ(AliasTypeOf(alias), 2u);
    // The first Flush gave back the read and the write hold on the old reference, and the new
    // assignment does not touch it.
    EXPECT_EQ(KzqTestReadCount(reference), 0);
    EXPECT_EQ(KzqTestWriteCount(reference), 0);
    // Let go before its reference was ever written: a read-only alias says so.
    EXPECT_EQ(alias->Flush(), KZ_E_AVCONTENT_IN_USE);
    // The error from Flush does not stop it from letting the reference go.
    EXPECT_FALSE(HasReference(alias));
}

// --- sharing and forwarding ---

TEST_F(AudioSamplesAlias, ReadWriteAliasSharesTheBufferAndForwardsCounts)
{
    SamplesPtr reference = CreateHost();
    // Set before the assignment, so that the alias can be seen to report the reference's length
    // and not the full 4000 bytes.
    ASSERT_EQ(reference->SetValidLength(400), S_OK);
    SamplesPtr alias = Create(keKzAVContentAlias);
    ASSERT_EQ(alias->AssignAliasReference(reference, keKzAliasReadWrite), S_OK);

    EXPECT_EQ(AddressOf(alias), AddressOf(reference));
    EXPECT_EQ(ValidLengthOf(alias), 400u);
    SKzAudioSamplesDescription fromAlias{};
    fromAlias.dwSize = sizeof(fromAlias);
    ASSERT_EQ(alias->GetDescription(&fromAlias), S_OK);
    EXPECT_EQ(fromAlias.ulMemoryLocation, keKzMemoryHost);
    EXPECT_EQ(fromAlias.sFormat.ulChannels, 2u);
    TKzSmartPtr<IKzAVContent> assigned;
    ASSERT_EQ(alias->GetAliasReference(&assigned), S_OK);
    // Both sides are cast to the same interface, since pointers to different interfaces of one
    // object may differ.
    EXPECT_EQ(static_cast<IKzAVContent*>(assigned), static_cast<IKzAVContent*>(reference));
    // Drops the extra reference, so that only the alias and the test's own pointer hold the
    // content from here on.
    assigned = nullptr;

    // One read and one write hold on the reference; the alias's first increments use them.
    EXPECT_EQ(KzqTestReadCount(reference), 1);
    EXPECT_EQ(KzqTestWriteCount(reference), 1);
    // The first write increment uses the hold and leaves the reference at 1, and the second raises
    // it to 2. The single read increment uses the read hold, so reads stay at 1.
    ASSERT_EQ(alias->IncrementWriteCount(), S_OK);
    ASSERT_EQ(alias->IncrementWriteCount(), S_OK);
    ASSERT_EQ(alias->IncrementReadCount(), S_OK);
    EXPECT_EQ(KzqTestWriteCount(reference), 2);
    EXPECT_EQ(KzqTestReadCount(reference), 1);

    // A length the alias sets is the shared buffer's.
    ASSERT_EQ(alias->SetValidLength(4000), S_OK);
    EXPECT_EQ(ValidLengthOf(reference), 4000u);
    // One byte more than the 4000-byte buffer holds.
    EXPECT_EQ(alias->SetValidLength(4001), KZ_E_BUFFER_SIZE_MISMATCH);

    // Completions and errors go to the reference too.
    ASSERT_EQ(alias->SignalWriteCompletion(), S_OK);
    // Two writes were counted through the alias, so it takes two signals to bring the reference
    // from 2 to 0 and complete its write.
    ASSERT_EQ(alias->SignalWriteCompletion(), S_OK);
    EXPECT_EQ(KzqTestWriteCount(reference), 0);
    EXPECT_TRUE(reference->IsWriteCompleted());
    ASSERT_EQ(alias->SetLastError(static_cast<HRESULT>(0x80004005)), S_OK);
    EXPECT_EQ(LastErrorOf(reference), static_cast<HRESULT>(0x80004005));
    ASSERT_EQ(alias->SignalReadCompletion(), S_OK);
    EXPECT_EQ(KzqTestReadCount(reference), 0);
    EXPECT_TRUE(IsReadDone(reference));

    // Both holds were used and completed above, so Flush has none to give back; a second release
    // would show up in the counts below.
    ASSERT_EQ(alias->Flush(), S_OK);
    EXPECT_FALSE(HasReference(alias));
    EXPECT_EQ(KzqTestReadCount(reference), 0);
    EXPECT_EQ(KzqTestWriteCount(reference), 0);
}

TEST_F(AudioSamplesAlias, FlushGivesBackUnusedHolds)
{
    SamplesPtr reference = CreateHost();
    SamplesPtr alias = Create(keKzAVContentAlias);
    ASSERT_EQ(alias->AssignAliasReference(reference, keKzAliasReadWrite), S_OK);
    EXPECT_EQ(KzqTestReadCount(reference), 1);
    EXPECT_EQ(KzqTestWriteCount(reference), 1);
    // Nothing was counted through the alias, so both holds are still unused. Giving them back
    // takes the reference from 1 to 0 on each side, which also completes its read and its write.
    ASSERT_EQ(alias->Flush(), S_OK);
    EXPECT_EQ(KzqTestReadCount(reference), 0);
    EXPECT_EQ(KzqTestWriteCount(reference), 0);
    EXPECT_TRUE(IsReadDone(reference));
    EXPECT_TRUE(reference->IsWriteCompleted());
}

TEST_F(AudioSamplesAlias, CountsTakenBeforeTheAssignmentAreForwarded)
{
    SamplesPtr reference = CreateHost();
    SamplesPtr alias = Create(keKzAVContentAlias);
    // The alias has no reference yet, so these counts stay with it until the assignment passes
    // them on.
    ASSERT_EQ(alias->IncrementReadCount(), S_OK);
    ASSERT_EQ(alias->IncrementReadCount(), S_OK);
    ASSERT_EQ(alias->IncrementWriteCount(), S_OK);
    ASSERT_EQ(alias->AssignAliasReference(reference, keKzAliasReadWrite), S_OK);
    // Two reads and one write arrive, not three and two: the hold of each kind stands for the
    // first count already taken.
    EXPECT_EQ(KzqTestReadCount(reference), 2);
    EXPECT_EQ(KzqTestWriteCount(reference), 1);
    // The holds are used: the next increment goes straight to the reference.
    ASSERT_EQ(alias->IncrementReadCount(), S_OK);
    EXPECT_EQ(KzqTestReadCount(reference), 3);
    // Three signals match the two early reads and the one after the assignment.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(alias->SignalReadCompletion(), S_OK);
    ASSERT_EQ(alias->SignalWriteCompletion(), S_OK);
    ASSERT_EQ(alias->Flush(), S_OK);
    EXPECT_EQ(KzqTestReadCount(reference), 0);
    EXPECT_EQ(KzqTestWriteCount(reference), 0);
}

TEST_F(AudioSamplesAlias, ReadOnlyAliasKeepsItsOwnValidLength)
{
    SamplesPtr reference = CreateHost();
    // This sets a length without counting or completing a write, so the reference still has no
    // finished write when the alias is flushed below.
    ASSERT_EQ(reference->SetValidLength(4000), S_OK);
    SamplesPtr alias = Create(keKzAVContentAlias);
    ASSERT_EQ(alias->AssignAliasReference(reference, keKzAliasReadOnly), S_OK);
    EXPECT_GE(KzqTestReadCount(reference), 1);  // the read hold (and the driver side's wait for the write)
    EXPECT_EQ(KzqTestWriteCount(reference), 0);
    EXPECT_EQ(ValidLengthOf(alias), 4000u);

    // From here the two lengths part: the alias reports 100 while the reference keeps 4000, which
    // a read-write alias would have changed.
    ASSERT_EQ(alias->SetValidLength(100), S_OK);
    EXPECT_EQ(ValidLengthOf(alias), 100u);
    EXPECT_EQ(ValidLengthOf(reference), 4000u);
    TKzSmartPtr<IKzAudioSamplesMemoryPrivate> memory;
    ASSERT_EQ(alias->QueryInterface(IID_IKzAudioSamplesMemoryPrivate, reinterpret_cast<void**>(&memory)), S_OK);
    SKzAudioSamplesBufferDescription record{};
    record.dwSize = sizeof(record);
    ASSERT_EQ(memory->GetBufferDescription(&record), S_OK);
    EXPECT_EQ(record.ulValidLength, 100u);
    EXPECT_EQ(record.ulBufferState, 2u);
    ULONG count = 0;
    ASSERT_EQ(alias->GetNumberOfSamples(&count), S_OK);
    // The count follows the alias's own length: 100 bytes at 4 bytes a sample give 25, where the
    // reference's 4000 would give 1000.
    EXPECT_EQ(count, 25u);
    memory = nullptr;

    // The refusal leaves no count behind on either side, so there is nothing to signal afterwards.
    EXPECT_EQ(alias->IncrementWriteCount(), KZ_E_READ_ACCESS_ONLY);
    EXPECT_EQ(KzqTestWriteCount(alias), 0);
    EXPECT_EQ(KzqTestWriteCount(reference), 0);
    // The reference never finished a write: the alias is still let go, and says so.
    EXPECT_EQ(alias->Flush(), KZ_E_AVCONTENT_IN_USE);
    EXPECT_FALSE(HasReference(alias));
    EXPECT_EQ(KzqTestReadCount(reference), 0);
}

TEST_F(AudioSamplesAlias, ReadOnlyAliasOfAWrittenReferenceIsWritten)
{
    SamplesPtr reference = CreateHost();
    // One write counted and completed makes the reference a written one, which is what separates
    // this test from the one before.
    ASSERT_EQ(reference->IncrementWriteCount(), S_OK);
    ASSERT_EQ(reference->SignalWriteCompletion(), S_OK);
    SamplesPtr alias = Create(keKzAVContentAlias);
    EXPECT_FALSE(alias->IsWriteCompleted());
    ASSERT_EQ(alias->AssignAliasReference(reference, keKzAliasReadOnly), S_OK);
    // No write went through the alias; it takes the completed state over from its reference.
    EXPECT_TRUE(alias->IsWriteCompleted());
    // Flush succeeds here, whereas a read-only alias of a reference that was never written returns
    // KZ_E_AVCONTENT_IN_USE.
    ASSERT_EQ(alias->Flush(), S_OK);
    EXPECT_EQ(KzqTestReadCount(reference), 0);
}

TEST_F(AudioSamplesAlias, ReadOnlyAssignmentOfAWrittenAliasIsRefused)
{
    SamplesPtr reference = CreateHost();
    SamplesPtr alias = Create(keKzAVContentAlias);
    // A write already counted on the alias would have to be forwarded, which a read-only alias
    // cannot do, so the assignment below is refused.
    ASSERT_EQ(alias->IncrementWriteCount(), S_OK);
    EXPECT_EQ(alias->AssignAliasReference(reference, keKzAliasReadOnly), KZ_E_READ_ACCESS_ONLY);
    EXPECT_FALSE(HasReference(alias));
    EXPECT_EQ(AliasTypeOf(alias), 0u);
    EXPECT_EQ(LastErrorOf(alias), KZ_E_READ_ACCESS_ONLY);
    // The reference is left as it was, its error included.
    EXPECT_EQ(LastErrorOf(reference), S_OK);
    EXPECT_EQ(KzqTestReadCount(reference), 0);
    EXPECT_EQ(KzqTestWriteCount(reference), 0);
    BYTE* address = nullptr;
    EXPECT_EQ(alias->GetBuffer(&address, nullptr), KZ_E_REFERENCE_NOT_ASSIGNED);
    // The refused assignment leaves the alias's own write pending, and its owner can still
    // complete it.
    ASSERT_EQ(alias->SignalWriteCompletion(), S_OK);
}

// --- a failure half-way ---

TEST_F(AudioSamplesAlias, RefusedRegistrationGivesBackEveryHold)
{
    // This exact code must come back both from the assignment and as the alias's last error.
    const HRESULT driverCode = static_cast<HRESULT>(0xE3060010);
    struct Case
    {
        const char* name;
        ULONG aliasType;
        // Reads and writes counted on the alias before it is assigned.
        int readsBefore;
        int writesBefore;
    };
    // The read-only case counts no writes, because those alone would have the assignment refused
    // with KZ_E_READ_ACCESS_ONLY and the driver's code would not be seen.
    const Case cases[] = {
        {"read-write, nothing counted", keKzAliasReadWrite, 0, 0},
        {"read-write, reads and writes counted", keKzAliasReadWrite, 2, 3},
        {"read-only, reads counted", keKzAliasReadOnly, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SamplesPtr reference = CreateHost();
        // A reference already in use by others keeps exactly what they counted.
        ASSERT_EQ(reference->IncrementReadCount(), S_OK);
        SamplesPtr alias = Create(keKzAVContentAlias);
        for (int i = 0; i < c.readsBefore; ++i)
            ASSERT_EQ(alias->IncrementReadCount(), S_OK);
        for (int i = 0; i < c.writesBefore; ++i)
            ASSERT_EQ(alias->IncrementWriteCount(), S_OK);

        m_driver->SetAssignAliasResult(driverCode);
        EXPECT_EQ(alias->AssignAliasReference(reference, c.aliasType), driverCode);
        // The 1 is the read counted directly on the reference above. In the second case the alias
        // brings 2 reads and 3 writes, and none of them may remain on the reference after the
        // failure.
        EXPECT_EQ(KzqTestReadCount(reference), 1);
        EXPECT_EQ(KzqTestWriteCount(reference), 0);
        EXPECT_FALSE(HasReference(alias));
        EXPECT_EQ(AliasTypeOf(alias), 0u);
        EXPECT_EQ(LastErrorOf(alias), driverCode);
        EXPECT_EQ(LastErrorOf(reference), S_OK);
        BYTE* address = nullptr;
        EXPECT_EQ(alias->GetBuffer(&address, nullptr), KZ_E_REFERENCE_NOT_ASSIGNED);
        // The alias's own counts stay for their owners to complete.
        EXPECT_EQ(KzqTestReadCount(alias), c.readsBefore);
        EXPECT_EQ(KzqTestWriteCount(alias), c.writesBefore);

        // The reference still goes home: its last count completes it.
        ASSERT_EQ(reference->SignalReadCompletion(), S_OK);
        EXPECT_TRUE(IsReadDone(reference));

        // Once the driver accepts, the same alias takes the same reference.
        m_driver->SetAssignAliasResult(S_OK);
        // The counts kept by the alias are forwarded now, so the signals below complete them on
        // the reference.
        ASSERT_EQ(alias->AssignAliasReference(reference, c.aliasType), S_OK);
        EXPECT_EQ(AddressOf(alias), AddressOf(reference));
        for (int i = 0; i < c.readsBefore; ++i)
            ASSERT_EQ(alias->SignalReadCompletion(), S_OK);
        for (int i = 0; i < c.writesBefore; ++i)
            ASSERT_EQ(alias->SignalWriteCompletion(), S_OK);
        // The result is not checked because it depends on the case: the read-only alias reports
        // KZ_E_AVCONTENT_IN_USE, as its reference was never written.
        alias->Flush();
        EXPECT_EQ(KzqTestReadCount(reference), 0);
        EXPECT_EQ(KzqTestWriteCount(reference), 0);
    }
}

// --- the alias's memory ---

TEST_F(AudioSamplesAlias, FlushedAliasReachesNoBuffer)
{
    SamplesPtr reference = CreateHost();
    SamplesPtr alias = Create(keKzAVContentAlias);
    ASSERT_EQ(alias->AssignAliasReference(reference, keKzAliasReadWrite), S_OK);
    ASSERT_EQ(alias->Flush(), S_OK);
    BYTE* address = nullptr;
    ULONG value = 0;
    SKzAudioSamplesDescription description{};
    description.dwSize = sizeof(description);
    // Each call that needs the buffer must give the same answer as on an alias that was never
    // assigned.
    EXPECT_EQ(alias->GetBuffer(&address, &value), KZ_E_REFERENCE_NOT_ASSIGNED);
    EXPECT_EQ(alias->GetBufferSize(&value), KZ_E_REFERENCE_NOT_ASSIGNED);
    EXPECT_EQ(alias->ClearBuffer(), KZ_E_REFERENCE_NOT_ASSIGNED);
    EXPECT_EQ(alias->SetValidLength(0), KZ_E_REFERENCE_NOT_ASSIGNED);
    EXPECT_EQ(alias->GetDescription(&description), KZ_E_REFERENCE_NOT_ASSIGNED);
    // Starts as a non-null value, so the check for null below proves that the failed query cleared
    // the output.
    void* buffer = reinterpret_cast<void*>(1);
    EXPECT_EQ(alias->QueryInterface(IID_IKzAudioSamplesMemoryBuffer, &buffer), KZ_E_REFERENCE_NOT_ASSIGNED);
    EXPECT_EQ(buffer, nullptr);
}

TEST_F(AudioSamplesAlias, AliasMemoryFollowsTheReferencesLocation)
{
    // Declared before the samples that borrow it, so it is destroyed after them.
    std::vector<BYTE> data(800);
    SamplesPtr user = Create(keKzAVContentUserBuffer);
    const SKzUserAudioSamplesDescription userDescription = KzqTestUserDescription(data.data(), 800, 600);
    ASSERT_EQ(user->AssignUserBuffer(&userDescription), S_OK);
    // The only on-board allocation of this test, and so the 1 expected of the driver's allocate
    // count at the end.
    const SKzCreateAudioSamplesDescription onBoardDescription = KzqTestDescription(keKzMemoryOnBoard, 2000);
    SamplesPtr onBoard = Create(keKzAVContentDescribed, &onBoardDescription);
    SamplesPtr host = CreateHost();
    SamplesPtr alias = Create(keKzAVContentAlias);

    // One alias goes through all three kinds of memory and then back to the host buffer, so a
    // change of location in either direction is covered.
    for (IKzAudioSamples* reference : {static_cast<IKzAudioSamples*>(host), static_cast<IKzAudioSamples*>(user),
                                       static_cast<IKzAudioSamples*>(onBoard), static_cast<IKzAudioSamples*>(host)}) {
        ASSERT_EQ(alias->AssignAliasReference(reference, keKzAliasReadWrite), S_OK);
        SKzAudioSamplesDescription mine{};
        mine.dwSize = sizeof(mine);
        // Copied from the prepared record, so it carries the same dwSize.
        SKzAudioSamplesDescription theirs = mine;
        ASSERT_EQ(alias->GetDescription(&mine), S_OK);
        ASSERT_EQ(reference->GetDescription(&theirs), S_OK);
        EXPECT_EQ(mine.ulMemoryLocation, theirs.ulMemoryLocation);
        EXPECT_EQ(AddressOf(alias), AddressOf(reference));
        // The two sizes start out different, so they cannot match merely by being left untouched.
        ULONG mySize = 0;
        ULONG theirSize = 1;
        ASSERT_EQ(alias->GetBufferSize(&mySize), S_OK);
        ASSERT_EQ(reference->GetBufferSize(&theirSize), S_OK);
        EXPECT_EQ(mySize, theirSize);
        // The copy engines read the borrowed buffer through the alias's memory.
        TKzSmartPtr<IKzAudioSamplesMemoryPrivate> memory;
        ASSERT_EQ(alias->QueryInterface(IID_IKzAudioSamplesMemoryPrivate, reinterpret_cast<void**>(&memory)), S_OK);
        SKzAudioSamplesBufferDescription record{};
        record.dwSize = sizeof(record);
        ASSERT_EQ(memory->GetBufferDescription(&record), S_OK);
        EXPECT_EQ(record.ui64BufferAddress, reinterpret_cast<uintptr_t>(AddressOf(reference)));
        EXPECT_EQ(record.ulBufferState, 2u);
        // Needed before the next round, whose assignment would otherwise be refused with
        // KZ_E_AVCONTENT_NOT_FLUSHED.
        ASSERT_EQ(alias->Flush(), S_OK);
    }
    // The alias allocated nothing of its own on the board.
    EXPECT_EQ(m_driver->GetAllocateCount(), 1u);
}

TEST_F(AudioSamplesAlias, BorrowedOnBoardBufferIsFreedOnceByItsOwner)
{
    const SKzCreateAudioSamplesDescription description = KzqTestDescription(keKzMemoryOnBoard, 2000);
    SamplesPtr reference = Create(keKzAVContentDescribed, &description);
    SamplesPtr alias = Create(keKzAVContentAlias);
    ASSERT_EQ(alias->AssignAliasReference(reference, keKzAliasReadWrite), S_OK);
    BYTE* address = AddressOf(alias);
    // The client lets the reference go while the alias still uses its buffer.
    reference = nullptr;
    // The alias's reference keeps the content alive, so the driver has not been asked to free
    // anything yet.
    EXPECT_EQ(m_driver->GetFreeCount(), 0u);
    // Index 1999 is the last byte of the 2000-byte buffer.
    address[1999] = 7;  // still the reference's memory
    // Flush drops the last reference to the owner, which frees the buffer. The alias itself is
    // destroyed further down and must not free it a second time.
    ASSERT_EQ(alias->Flush(), S_OK);
    EXPECT_EQ(m_driver->GetFreeCount(), 1u);
    alias = nullptr;
    EXPECT_EQ(m_driver->GetFreeCount(), 1u);
}

// --- threads ---

TEST_F(AudioSamplesAlias, SeveralThreadsWriteAndReadOneBuffer)
{
    constexpr ULONG kSize = 4096;
    constexpr int kWriters = 4;
    constexpr int kReaders = 4;
    constexpr int kRounds = 200;
    SamplesPtr reference = CreateHost(kSize);
    SamplesPtr alias = Create(keKzAVContentAlias);
    ASSERT_EQ(alias->AssignAliasReference(reference, keKzAliasReadWrite), S_OK);
    // Leaves the buffer filled with zeros, so a reader that gets in before any writer still sees
    // one uniform value.
    ASSERT_EQ(reference->ClearBuffer(), S_OK);

    // Writers fill the whole buffer with their own byte under the buffer's lock, half of
    // them through the alias; readers check under the lock that they see one writer's fill.
    std::vector<std::thread> threads;
    // One slot for each reader, so no two threads write the same counter and no lock is needed for
    // it.
    std::vector<int> torn(kReaders, 0);
    for (int w = 0; w < kWriters; ++w) {
        // Writers 0 and 2 go through the reference, writers 1 and 3 through the alias.
        IKzAudioSamples* through = (w % 2 == 0) ? static_cast<IKzAudioSamples*>(reference)
                                                : static_cast<IKzAudioSamples*>(alias);
        // The loop's variables are captured by value because they change while the thread runs. A
        // failed ASSERT inside leaves only this thread's function, not the test.
        threads.emplace_back([through, w] {
            TKzSmartPtr<IKzAudioSamplesMemoryBuffer> buffer;
            if (FAILED(through->QueryInterface(IID_IKzAudioSamplesMemoryBuffer, reinterpret_cast<void**>(&buffer))))
                return;
            for (int round = 0; round < kRounds; ++round) {
                ASSERT_EQ(through->IncrementWriteCount(), S_OK);
                {
                    CKzAudioSamplesMemoryBufferAutolock lock(buffer);
                    BYTE* address = nullptr;
                    ASSERT_EQ(buffer->GetBuffer(&address, nullptr), S_OK);
                    // Byte and length both identify the writer: writer 2 fills with 3 and sets the
                    // length to 4096 - 2 = 4094. Both are set under one lock, so a reader must
                    // find them as a matching pair.
                    std::fill(address, address + kSize, static_cast<BYTE>(w + 1));
                    ASSERT_EQ(buffer->SetLength(kSize - static_cast<ULONG>(w)), S_OK);
                }
                ASSERT_EQ(through->SignalWriteCompletion(), S_OK);
            }
        });
    }
    for (int r = 0; r < kReaders; ++r) {
        // The captures by reference stay valid because the test joins the threads before it
        // returns; only the loop variable r needs its own copy.
        threads.emplace_back([&, r] {
            TKzSmartPtr<IKzAudioSamplesMemoryBuffer> buffer;
            if (FAILED(reference->QueryInterface(IID_IKzAudioSamplesMemoryBuffer, reinterpret_cast<void**>(&buffer))))
                return;
            for (int round = 0; round < kRounds; ++round) {
                ASSERT_EQ(reference->IncrementReadCount(), S_OK);
                {
                    CKzAudioSamplesMemoryBufferAutolock lock(buffer);
                    BYTE* address = nullptr;
                    ULONG length = 0;
                    ASSERT_EQ(buffer->GetBuffer(&address, &length), S_OK);
                    // Torn means that some byte differs from the first, or that the length is not
                    // that writer's: a first byte of 3 calls for 4096 - (3 - 1) = 4094. A first
                    // byte of 0 is the cleared buffer, which no writer has given a length yet.
                    if (std::count(address, address + kSize, address[0]) != static_cast<ptrdiff_t>(kSize)
                        || (address[0] != 0 && length != kSize - (address[0] - 1U)))
                        ++torn[r];
                }
                ASSERT_EQ(reference->SignalReadCompletion(), S_OK);
            }
        });
    }
    // All threads must be joined before their counters are read, and before the vector goes, since
    // destroying a joinable std::thread ends the process.
    for (std::thread& thread : threads)
        thread.join();
    for (int r = 0; r < kReaders; ++r)
        EXPECT_EQ(torn[r], 0);
    // Every count came back: the alias's writes used its write hold, and only its unused
    // read hold remains, which its Flush gives back.
    EXPECT_EQ(KzqTestReadCount(reference), 1);
    EXPECT_EQ(KzqTestWriteCount(reference), 0);
    ASSERT_EQ(alias->Flush(), S_OK);
    EXPECT_EQ(KzqTestReadCount(reference), 0);
    EXPECT_EQ(KzqTestWriteCount(reference), 0);
    EXPECT_EQ(LastErrorOf(reference), S_OK);
}

} // namespace

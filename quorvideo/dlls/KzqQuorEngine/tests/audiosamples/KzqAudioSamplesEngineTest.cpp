// Audio samples made by the engine on the reserved profile (no board drivers): failures of their own
// construction come back through the create operations with nothing left behind on the
// engine's driver manager, and the engine's samples work together (a user buffer written
// and read through an alias, the fixed-count data type).
#include <gtest/gtest.h>

#include <IKzAudioSamples.h>
#include <IKzQuorEngine.h>
#include <KzResultCodes.h>
#include <KzSmartPtr.h>
#include <vector>

#include "KzqAudioTestSupport.h"
#include "KzqEngineTestSupport.h"
#include "drivermanagers/KzqSoftwareDriverManager.h"

namespace {

// Every test in this fixture checks for leaks: SetUp records how many synchronisation objects the
// driver manager's table holds, and TearDown expects the same number once the test's own smart
// pointers have gone out of scope.
class AudioSamplesThroughTheEngine : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_engine.Result(), S_OK);
        TKzSmartPtr<IKzqKernelDriverManager> driverManager;
        ASSERT_EQ(m_engine->GetKernelDriverManager(&driverManager), S_OK);
        // The reserved profile's software driver manager.
        m_software = static_cast<CKzqSoftwareDriverManager*>(static_cast<IKzqKernelDriverManager*>(driverManager));
        // The baseline is taken after the engine has been built, so objects the engine holds for
        // itself are not mistaken for leftovers of a test.
        m_objectsBefore = m_software->GetSynchroObjectTable()->GetObjectCount();
    }
    void TearDown() override
    {
        // TearDown runs even when an assertion in SetUp failed. The pointer is then still null,
        // and there is no table to compare.
        if (m_software != nullptr) {
            EXPECT_EQ(m_software->GetSynchroObjectTable()->GetObjectCount(), m_objectsBefore);
        }
    }

    CKzqTestEngine m_engine{keKzHardwareProfileReserved};
    // Carries no reference of its own. The smart pointer in SetUp ends with SetUp, so this pointer
    // relies on m_engine, which lives as long as the fixture.
    CKzqSoftwareDriverManager* m_software = nullptr;
    size_t m_objectsBefore = 0;
};

TEST_F(AudioSamplesThroughTheEngine, ConstructionFailuresComeBackWithNothingLeft)
{
    struct Case
    {
        const char* name;
        SKzCreateAudioSamplesDescription description;
        HRESULT expected;
    };
    const Case cases[] = {
        {"16 bits, 32 valid", KzqTestDescription(keKzMemoryHost, 4000, 2, 16, 32), KZ_E_INCOMPATIBLE_BITS_PER_SAMPLE},
        {"on-board memory without the memory manager", KzqTestDescription(keKzMemoryOnBoard, 4000),
         KZ_E_DEVICE_NOT_PRESENT},
        {"location 0", KzqTestDescription(0, 4000), KZ_E_INVALID_PARAMETER},
        {"location 7", KzqTestDescription(7, 4000), KZ_E_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a non-null value so that the null check below proves the failing create call
        // wrote to its output instead of leaving it alone.
        IKzAudioSamples* samples = reinterpret_cast<IKzAudioSamples*>(1);
        EXPECT_EQ(m_engine->CreateAudioSamples(&c.description, &samples), c.expected);
        EXPECT_EQ(samples, nullptr);
        // Compared after each case, not just in TearDown, so that a leftover object is reported
        // under the name of the case that caused it.
        EXPECT_EQ(m_software->GetSynchroObjectTable()->GetObjectCount(), m_objectsBefore);
    }
}

TEST_F(AudioSamplesThroughTheEngine, UserBufferReadThroughAReadOnlyAlias)
{
    TKzSmartPtr<IKzAudioSamples> user;
    TKzSmartPtr<IKzAudioSamples> alias;
    ASSERT_EQ(m_engine->CreateAudioSamplesForUserBuffer(&user), S_OK);
    ASSERT_EQ(m_engine->CreateAudioSamplesAlias(&alias), S_OK);
    // Even a length of 0 is refused here, because the user samples have no buffer until
    // AssignUserBuffer succeeds.
    EXPECT_EQ(user->SetValidLength(0), KZ_E_REFERENCE_NOT_ASSIGNED);

    std::vector<BYTE> data(1920 * 4);
    const SKzUserAudioSamplesDescription description = KzqTestUserDescription(data.data(), 1920 * 4, 0);
    ASSERT_EQ(user->AssignUserBuffer(&description), S_OK);

    // The producer writes the samples and says how many there are.
    ASSERT_EQ(user->IncrementWriteCount(), S_OK);
    // The pattern repeats every 256 bytes. Byte 3999 is 15 * 256 + 159, so the check through the
    // alias further down expects 159.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<BYTE>(i);
    // Lengths are in bytes. A frame takes 4 bytes, so 4000 valid bytes of the 7680 are the 1000
    // samples the alias reports later.
    ASSERT_EQ(user->SetValidLength(1000 * 4), S_OK);
    // The alias is assigned while the write is still pending. That order lets the test see the
    // alias change from not completed to completed when the reference is signalled.
    ASSERT_EQ(alias->AssignAliasReference(user, keKzAliasReadOnly), S_OK);
    EXPECT_FALSE(alias->IsWriteCompleted());
    ASSERT_EQ(user->SignalWriteCompletion(), S_OK);
    // The reference's write completion reaches its read-only alias through the driver side.
    EXPECT_TRUE(alias->IsWriteCompleted());

    ASSERT_EQ(alias->IncrementReadCount(), S_OK);
    BYTE* address = nullptr;
    ULONG length = 0;
    ASSERT_EQ(alias->GetBuffer(&address, &length), S_OK);
    // The same address as the caller's vector shows that the alias reads the user's memory
    // directly, without a copy in between.
    EXPECT_EQ(address, data.data());
    EXPECT_EQ(length, 4000u);
    ULONG count = 0;
    ASSERT_EQ(alias->GetNumberOfSamples(&count), S_OK);
    EXPECT_EQ(count, 1000u);
    EXPECT_EQ(address[3999], static_cast<BYTE>(3999));
    // Balances the IncrementReadCount on the alias. The read is completed before the flush, and
    // the counts are checked after both.
    ASSERT_EQ(alias->SignalReadCompletion(), S_OK);
    ASSERT_EQ(alias->Flush(), S_OK);

    // Both start at -1, so a result of 0 can only have been written by the calls below.
    LONG reads = -1;
    LONG writes = -1;
    ASSERT_EQ(user->GetReadCount(&reads), S_OK);
    ASSERT_EQ(user->GetWriteCount(&writes), S_OK);
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(writes, 0);
}

TEST_F(AudioSamplesThroughTheEngine, FixedCountSamples)
{
    const SKzCreateAudioSamplesDescription description =
        KzqTestDescription(keKzMemoryHost, 4096, 2, 16, 16, KZ_AUDIO_DATA_TYPE_FIXED_1024);
    TKzSmartPtr<IKzAudioSamples> samples;
    ASSERT_EQ(m_engine->CreateAudioSamples(&description, &samples), S_OK);
    // At 2 channels of 16 bits a frame takes 4 bytes, so 100 valid bytes would normally count as
    // 25 samples. The expected 1024 shows that this data type ignores the valid length.
    ASSERT_EQ(samples->SetValidLength(100), S_OK);
    ULONG count = 0;
    ASSERT_EQ(samples->GetNumberOfSamples(&count), S_OK);
    EXPECT_EQ(count, 1024u);
    EXPECT_EQ(samples->SetAttributeFlag1(true), KZ_E_NOT_SUPPORTED);
    EXPECT_EQ(samples->SetAttributeFlag2(true), KZ_E_NOT_SUPPORTED);
}

} // namespace

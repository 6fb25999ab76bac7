// The lines audio samples write, read back from the capturing log manager: an alias
// assignment's Begin and End lines, the release to a count of 1, and the report of a
// destruction that still finds an owning pool (after which the samples are still taken
// apart).
#include <gtest/gtest.h>

#include <IKzAVContentPoolManager.h>
#include <KzResultCodes.h>
#include <KzTestLog.h>
#include <cstdio>
#include <string>
#include <vector>

#include "KzqAudioTestSupport.h"

namespace {

// A pool that keeps nothing and answers S_OK without filling its output arguments. The destruction
// test needs it just as an owner to set on the samples.
class CKzqNullPool : public IKzAVContentPoolManagerPrivate, public CKzLightUnknown
{
public:
    CKzqNullPool() : CKzLightUnknown(u"NullPool", nullptr) {}
    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP ReturnAVContent(IKzAVContent*) override { return S_OK; }
    STDMETHODIMP GetPoolManagerMetrics(ULONG*, ULONG*, ULONG*, ULONG*, ULONG*) override { return S_OK; }
    STDMETHODIMP GetPoolName(LPWSTR, ULONG) override { return S_OK; }
    STDMETHODIMP GetAVContentsListsState(std::list<IKzAVContent*>*, std::list<IKzAVContent*>*) override
    {
        return S_OK;
    }
};

// Pairs the capturing log of the base class with a driver manager for the samples. The base is set
// up first and torn down last, so the log is in place for the driver manager's whole life.
class AudioSamplesLogging : public CKzTestLogTest
{
protected:
    void SetUp() override
    {
        CKzTestLogTest::SetUp();
        m_driver = new CKzqTestDriverManager();
    }
    void TearDown() override
    {
        m_driver->Release();
        CKzTestLogTest::TearDown();
    }

    // Hands the caller the creation reference, which the test must release. A failure is recorded
    // without stopping the test, so callers check for null before they use the pointer.
    IKzAudioSamples* Create(ULONG kind, const SKzCreateAudioSamplesDescription* description = nullptr,
                            IKzQuorEngineExtension* extension = nullptr)
    {
        HRESULT hr = E_FAIL;
        IKzAudioSamples* samples = KzqTestCreateAudioSamples(kind, description, m_driver, &hr, extension);
        EXPECT_EQ(hr, S_OK);
        return samples;
    }

    // The lines of one method of the audio samples.
    std::vector<SKzTestLogRecord> LinesOf(const std::string& function) const
    {
        std::vector<SKzTestLogRecord> lines;
        // The name has to match exactly, and the records keep their order, so the Begin line of an
        // assignment stays ahead of its End line.
        for (const SKzTestLogRecord& record : Records())
            if (record.function == function)
                lines.push_back(record);
        return lines;
    }

    CKzqTestDriverManager* m_driver = nullptr;
};

// Reads the identifier from the buffer description, reached through the samples' private memory
// interface. It is cut to 32 bits because the log lines are compared with eight hexadecimal
// digits. Samples without that interface give 0.
ULONG IdentifierOf(IKzAudioSamples* samples)
{
    TKzSmartPtr<IKzAudioSamplesMemoryPrivate> memory;
    if (FAILED(samples->QueryInterface(IID_IKzAudioSamplesMemoryPrivate, reinterpret_cast<void**>(&memory))))
        return 0;
    SKzAudioSamplesBufferDescription record{};
    // The size has to be filled in before the call, since the description call refuses a record
    // whose size is too small.
    record.dwSize = sizeof(record);
    memory->GetBufferDescription(&record);
    return static_cast<ULONG>(record.ui64SynchroObjectId);
}

// Keeps the low 32 bits of the address, as the expected log text does: 0x7F1234ABCDEF becomes
// "34ABCDEF". Pointers select this overload, and identifiers select the ULONG one below.
std::string Hex(const void* address)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%08X", static_cast<unsigned>(reinterpret_cast<uintptr_t>(address)));
    return text;
}

std::string Hex(ULONG value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%08X", static_cast<unsigned>(value));
    return text;
}

TEST_F(AudioSamplesLogging, AliasAssignmentIsLoggedAtBeginAndEnd)
{
    ASSERT_NE(Inspector(), nullptr);
    const SKzCreateAudioSamplesDescription description = KzqTestDescription(keKzMemoryHost, 4000);
    IKzAudioSamples* reference = Create(keKzAVContentDescribed, &description);
    IKzAudioSamples* alias = Create(keKzAVContentAlias);
    ASSERT_NE(reference, nullptr);
    ASSERT_NE(alias, nullptr);
    // One read and no write make the two counts in the expected line differ, so printing them in
    // the wrong order would be noticed.
    ASSERT_EQ(alias->IncrementReadCount(), S_OK);
    // Drops whatever creation and the read count wrote, leaving just the lines of the assignment.
    Inspector()->ClearRecords();
    ASSERT_EQ(alias->AssignAliasReference(reference, keKzAliasReadWrite), S_OK);

    const std::string values = "Alias " + Hex(IdentifierOf(alias)) + " / " + Hex(alias) + "  Ref " +
                               Hex(IdentifierOf(reference)) + ", ReadCount:1, WriteCount:0, AliasType:1";
    const std::vector<SKzTestLogRecord> lines = LinesOf("CKzqAudioSamples::AssignAliasReference");
    // Stops the test on a wrong count, because the lines are indexed right after this.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "AVContent Audio AssignAliasReference Begin: " + values);
    EXPECT_EQ(lines[1].text, "AVContent Audio AssignAliasReference End: " + values);
    for (const SKzTestLogRecord& line : lines) {
        EXPECT_EQ(line.moduleId, 3005u);
        EXPECT_EQ(line.area, 1u);
        EXPECT_EQ(line.category, 16u);
        EXPECT_EQ(line.sourceFile, "CKzqAudioSamples");
        EXPECT_TRUE(line.completed);
    }

    // The pending read is completed and the alias flushed before anything is released. The alias
    // then goes before the samples it refers to.
    ASSERT_EQ(alias->SignalReadCompletion(), S_OK);
    ASSERT_EQ(alias->Flush(), S_OK);
    alias->Release();
    reference->Release();
}

TEST_F(AudioSamplesLogging, ReleaseToOneIsLogged)
{
    ASSERT_NE(Inspector(), nullptr);
    const SKzCreateAudioSamplesDescription description = KzqTestDescription(keKzMemoryHost, 4000);
    IKzAudioSamples* samples = Create(keKzAVContentDescribed, &description);
    ASSERT_NE(samples, nullptr);
    // One read against two writes gives "rc:1, wc:2", so swapped counts would not pass.
    ASSERT_EQ(samples->IncrementReadCount(), S_OK);
    ASSERT_EQ(samples->IncrementWriteCount(), S_OK);
    ASSERT_EQ(samples->IncrementWriteCount(), S_OK);
    // With the creation reference the count is now 3. The first Release leaves 2 and must log
    // nothing, while the second leaves 1 and must log exactly one line.
    samples->AddRef();
    samples->AddRef();
    Inspector()->ClearRecords();
    samples->Release();
    EXPECT_TRUE(LinesOf("CKzqAudioSamples::NonDelegatingRelease").empty());
    samples->Release();
    // The lines are copied out before IdentifierOf queries the samples for another interface, so
    // nothing written by that query can change the expected single line.
    const std::vector<SKzTestLogRecord> lines = LinesOf("CKzqAudioSamples::NonDelegatingRelease");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "AVContent NonDelegatingRelease(ReturnAVContent): " + Hex(IdentifierOf(samples)) +
                                 " / " + Hex(samples) + " rc:1, wc:2");
    EXPECT_EQ(lines[0].moduleId, 3005u);
    EXPECT_EQ(lines[0].category, 16u);
    // One completion for each increment above, so that no access is pending when the last
    // reference goes.
    samples->SignalReadCompletion();
    samples->SignalWriteCompletion();
    samples->SignalWriteCompletion();
    samples->Release();
}

TEST_F(AudioSamplesLogging, DestructionStillLinkedIsReportedAndStillTakesTheSamplesApart)
{
    ASSERT_NE(Inspector(), nullptr);
    // The test holds the creation references of the pool and the extension until the end, so both
    // outlive the samples that were linked to them.
    auto* pool = new CKzqNullPool();
    auto* extension = new CKzqTestExtension();
    const SKzCreateAudioSamplesDescription description = KzqTestDescription(keKzMemoryOnBoard, 4000);
    IKzAudioSamples* samples = Create(keKzAVContentDescribed, &description, extension);
    ASSERT_NE(samples, nullptr);
    TKzSmartPtr<IKzAVContentPrivate> contentPrivate;
    ASSERT_EQ(samples->QueryInterface(IID_IKzAVContentPrivate, reinterpret_cast<void**>(&contentPrivate)), S_OK);
    ASSERT_EQ(contentPrivate->SetOwnerPool(pool), S_OK);
    // Gives back the reference taken by QueryInterface. Without this the Release below would not
    // be the last one, and the destructor would not run.
    contentPrivate = nullptr;
    Inspector()->ClearRecords();

    samples->Release();  // the last reference, while the pool still owns the samples
    const std::vector<SKzTestLogRecord> lines = LinesOf("CKzqAudioSamples::~CKzqAudioSamples");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "The IKzAudioSamples object about to be destroyed still belongs to an AV content pool");
    EXPECT_EQ(extension->destroyed, 1);
    // One reference left is the test's own, so the destroyed samples kept none on the extension.
    // The driver counts below show the same for the on-board buffer and the synchronisation
    // object.
    EXPECT_EQ(extension->References(), 1u);
    EXPECT_EQ(m_driver->GetLiveOnBoardBuffers(), 0u);
    EXPECT_EQ(m_driver->GetSynchroObjectCount(), 0u);
    extension->Release();
    pool->Release();
}

} // namespace

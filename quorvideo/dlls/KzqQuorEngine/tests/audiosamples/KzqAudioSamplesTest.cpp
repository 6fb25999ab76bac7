// Audio samples built through their constructor over the software driver manager (with
// on-board memory from the test driver manager): what creation refuses and leaves behind,
// the operations of each kind before and after it has memory, user buffers, Flush and
// Reset, the interfaces answered, the engine extension's notices and the return to the
// owning pool at the last client release.
#include <gtest/gtest.h>

#include <IKzAVContentPoolManager.h>
#include <KzResultCodes.h>
#include <algorithm>
#include <vector>

#include "KzqAudioTestSupport.h"
#include "drivermanagers/KzqSoftwareDriverManager.h"

namespace {

// Counts the contents returned to it.
class CKzqTestPool : public IKzAVContentPoolManagerPrivate, public CKzLightUnknown
{
public:
    CKzqTestPool() : CKzLightUnknown(u"TestPool", nullptr) {}

    KZ_DECLARE_IUNKNOWN
    STDMETHODIMP ReturnAVContent(IKzAVContent* content) override
    {
        // Each call counts, even for a content already returned before, so the pool test can tell
        // one return from two.
        ++returned;
        lastReturned = content;
        return S_OK;
    }
    STDMETHODIMP GetPoolManagerMetrics(ULONG*, ULONG*, ULONG*, ULONG*, ULONG*) override { return S_OK; }
    STDMETHODIMP GetPoolName(LPWSTR, ULONG) override { return S_OK; }
    STDMETHODIMP GetAVContentsListsState(std::list<IKzAVContent*>*, std::list<IKzAVContent*>*) override
    {
        return S_OK;
    }

    int returned = 0;
    // A borrowed address: no reference is added here, so it serves only for comparison and must
    // not be called through.
    IKzAVContent* lastReturned = nullptr;
};

// Each test gets its own driver manager. Smart pointers local to a test body are gone before
// TearDown runs, so its counts see what the contents left behind, not contents still alive.
class AudioSamples : public testing::Test
{
protected:
    void SetUp() override { m_driver = new CKzqTestDriverManager(); }
    void TearDown() override
    {
        // Every audio samples of the test is gone: nothing of theirs is left on the driver side.
        EXPECT_EQ(m_driver->GetSynchroObjectCount(), 0u);
        EXPECT_EQ(m_driver->GetLiveOnBoardBuffers(), 0u);
        // Released after both counts, because they are read through this driver manager.
        m_driver->Release();
    }

    // Hands out the creation reference, which the caller must release or pass to Hold. A failed
    // creation is only recorded here and comes back as null, so callers check the pointer before
    // using it.
    IKzAudioSamples* Create(ULONG kind, const SKzCreateAudioSamplesDescription* description = nullptr)
    {
        // Starts as a failure, so a constructor that never writes its result cannot pass the check
        // below.
        HRESULT hr = E_FAIL;
        IKzAudioSamples* samples = KzqTestCreateAudioSamples(kind, description, m_driver, &hr);
        EXPECT_EQ(hr, S_OK);
        return samples;
    }

    CKzqTestDriverManager* m_driver = nullptr;
};

// An audio samples with its creation reference.
using SamplesPtr = TKzSmartPtr<IKzAudioSamples>;

// Turns a raw creation reference into a scoped one. Null passes through as an empty pointer, which
// the tests then catch with ASSERT_FALSE(!samples).
SamplesPtr Hold(IKzAudioSamples* samples)
{
    SamplesPtr held;
    held = samples;
    // The smart pointer has taken a reference of its own by now, so the creation reference is
    // dropped and held stays the only owner. In the opposite order the object would be destroyed
    // before it was held.
    if (samples != nullptr)
        samples->Release();
    return held;
}

// Reads the description in one step. The call's result goes out through hr, and on a failure the
// returned record means nothing, so callers check hr or a field they expect.
SKzAudioSamplesDescription DescriptionOf(IKzAudioSamples* samples, HRESULT* hr)
{
    SKzAudioSamplesDescription description{};
    description.dwSize = sizeof(description);
    *hr = samples->GetDescription(&description);
    return description;
}

// --- creation ---

TEST_F(AudioSamples, CreationRefusesBadKindsAndDescriptions)
{
    // One row per creation attempt. driverAllocation is what the test driver answers to an
    // on-board allocation, and expected is the exact code the constructor must give.
    struct Case
    {
        const char* name;
        ULONG kind;
        bool withDescription;
        SKzCreateAudioSamplesDescription description;
        HRESULT driverAllocation;
        HRESULT expected;
    };
    // Valid in everything but its size field, so the size check alone can refuse it.
    SKzCreateAudioSamplesDescription shortRecord = KzqTestDescription(keKzMemoryHost, 4000);
    shortRecord.dwSize = 43;
    // The high bit is set, so FAILED() holds for it. The cast is needed because the literal is
    // unsigned. The row that uses it expects the same code back, which shows that a driver's error
    // is passed on and not translated.
    const HRESULT driverCode = static_cast<HRESULT>(0xE3070008);
    const Case cases[] = {
        {"kind 0", 0, false, {}, S_OK, KZ_E_FAIL},
        {"kind 4 is a surface's", 4, false, {}, S_OK, KZ_E_INVALID_PARAMETER},
        {"kind 5", 5, false, {}, S_OK, KZ_E_FAIL},
        {"described without description", 1, false, {}, S_OK, KZ_E_INVALID_PARAMETER},
        {"short record", 1, true, shortRecord, S_OK, KZ_E_INVALID_STRUCTURE_SIZE},
        {"GPU location", 1, true, KzqTestDescription(3, 4000), S_OK, KZ_E_INVALID_PARAMETER},
        {"Direct3D location", 1, true, KzqTestDescription(8, 4000), S_OK, KZ_E_INVALID_PARAMETER},
        {"16 bits, 24 valid", 1, true, KzqTestDescription(keKzMemoryHost, 4000, 2, 16, 24), S_OK,
         KZ_E_INCOMPATIBLE_BITS_PER_SAMPLE},
        {"on-board refused by the driver", 1, true, KzqTestDescription(keKzMemoryOnBoard, 4000), driverCode,
         driverCode},
        {"host", 1, true, KzqTestDescription(keKzMemoryHost, 4000), S_OK, S_OK},
        {"on-board", 1, true, KzqTestDescription(keKzMemoryOnBoard, 4000), S_OK, S_OK},
        {"user location", 1, true, KzqTestDescription(keKzMemoryUser, 4000), S_OK, S_OK},
        {"user buffer", 2, false, {}, S_OK, S_OK},
        {"alias", 3, false, {}, S_OK, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for every row, so the refusal injected for one row does not carry over into
        // the on-board row that must succeed.
        m_driver->SetAllocateResult(c.driverAllocation);
        // A new extension per row starts its counters at zero and holds one reference, the test's
        // own.
        auto* extension = new CKzqTestExtension();
        HRESULT hr = E_FAIL;
        // Rows without a description pass a null pointer, not the empty record stored in the row.
        IKzAudioSamples* samples = KzqTestCreateAudioSamples(c.kind, c.withDescription ? &c.description : nullptr,
                                                             m_driver, &hr, extension);
        EXPECT_EQ(hr, c.expected);
        EXPECT_EQ(samples != nullptr, SUCCEEDED(c.expected));
        // Only a finished construction tells the extension, and holds it.
        EXPECT_EQ(extension->created, SUCCEEDED(c.expected) ? 1 : 0);
        // Two references are the test's and the samples'. After a refusal the helper has already
        // released the half-built object, so only the test's is left.
        EXPECT_EQ(extension->References(), SUCCEEDED(c.expected) ? 2u : 1u);
        if (samples != nullptr)
            samples->Release();
        // Holds for both outcomes: 1 and 1 after a success, 0 and 0 after a refusal. A
        // construction that was never announced must not announce its destruction either.
        EXPECT_EQ(extension->destroyed, extension->created);
        EXPECT_EQ(extension->References(), 1u);
        // TearDown makes the same two checks, but here the trace names the row that leaked.
        EXPECT_EQ(m_driver->GetSynchroObjectCount(), 0u);
        EXPECT_EQ(m_driver->GetLiveOnBoardBuffers(), 0u);
        // Released last, since the counters above are read after the samples are gone.
        extension->Release();
    }
}

TEST_F(AudioSamples, OnBoardMemoryNeedsTheMemoryManager)
{
    // The software-only profile has no memory-manager device.
    auto* software = new CKzqSoftwareDriverManager();
    // The same description is accepted over the test driver manager, so the refusal below can only
    // come from the missing device.
    const SKzCreateAudioSamplesDescription description = KzqTestDescription(keKzMemoryOnBoard, 4000);
    HRESULT hr = E_FAIL;
    EXPECT_EQ(KzqTestCreateAudioSamples(keKzAVContentDescribed, &description, software, &hr), nullptr);
    EXPECT_EQ(hr, KZ_E_DEVICE_NOT_PRESENT);
    // The failed construction must also have given back the synchronization objects it may have
    // created before it asked for memory.
    EXPECT_EQ(software->GetSynchroObjectTable()->GetObjectCount(), 0u);
    software->NonDelegatingRelease();
}

TEST_F(AudioSamples, ExtensionIsToldOfCreationAndDestruction)
{
    auto* extension = new CKzqTestExtension();
    SKzCreateAudioSamplesDescription description = KzqTestDescription(keKzMemoryHost, 4000);
    HRESULT hr = E_FAIL;
    IKzAudioSamples* samples = KzqTestCreateAudioSamples(keKzAVContentDescribed, &description, m_driver, &hr,
                                                         extension);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(extension->created, 1);
    // The extension is handed the same interface pointer that the creator receives.
    EXPECT_EQ(extension->lastCreated, samples);
    EXPECT_EQ(extension->destroyed, 0);
    // This is the only reference, so the release destroys the samples and the destruction notice
    // arrives before it returns.
    samples->Release();
    EXPECT_EQ(extension->destroyed, 1);
    // The pointer no longer refers to a live object here; only its address is compared.
    EXPECT_EQ(extension->lastDestroyed, samples);
    // The samples' reference on the extension has to be gone as well, leaving the test's.
    EXPECT_EQ(extension->References(), 1u);
    extension->Release();
}

// --- identity ---

TEST_F(AudioSamples, InterfacesAnswered)
{
    const SKzCreateAudioSamplesDescription description = KzqTestDescription(keKzMemoryHost, 4000);
    SamplesPtr samples = Hold(Create(keKzAVContentDescribed, &description));
    ASSERT_FALSE(!samples);
    TKzSmartPtr<IKzAVContent> content;
    ASSERT_EQ(samples->QueryInterface(IID_IKzAVContent, reinterpret_cast<void**>(&content)), S_OK);
    // The queried interface must be the very base pointer a cast gives, because code such as the
    // pool compares contents by address.
    EXPECT_EQ(static_cast<IKzAVContent*>(content), static_cast<IKzAVContent*>(samples));
    TKzSmartPtr<IKzAVContentPrivate> contentPrivate;
    EXPECT_EQ(samples->QueryInterface(IID_IKzAVContentPrivate, reinterpret_cast<void**>(&contentPrivate)), S_OK);
    TKzSmartPtr<IUnknown> unknown;
    EXPECT_EQ(samples->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    TKzSmartPtr<IKzAudioSamplesMemoryPrivate> memory;
    ASSERT_EQ(samples->QueryInterface(IID_IKzAudioSamplesMemoryPrivate, reinterpret_cast<void**>(&memory)), S_OK);
    TKzSmartPtr<IKzAudioSamplesMemoryBuffer> buffer;
    ASSERT_EQ(samples->QueryInterface(IID_IKzAudioSamplesMemoryBuffer, reinterpret_cast<void**>(&buffer)), S_OK);
    BYTE* fromBuffer = nullptr;
    BYTE* fromSamples = nullptr;
    ASSERT_EQ(buffer->GetBuffer(&fromBuffer, nullptr), S_OK);
    ASSERT_EQ(samples->GetBuffer(&fromSamples, nullptr), S_OK);
    // The buffer interface and the samples must lead to the same memory, not to a copy. The length
    // argument is optional in both calls and is left null.
    EXPECT_EQ(fromBuffer, fromSamples);
    // A non-null start value shows that a refused query clears the output pointer.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(samples->QueryInterface(IID_IKzQuorEngineExtension, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
}

TEST_F(AudioSamples, MemoryInterfacesAreAbsentWithoutMemory)
{
    // Both kinds are created without a description and start with no memory object.
    for (ULONG kind : {keKzAVContentUserBuffer, keKzAVContentAlias}) {
        SCOPED_TRACE(kind);
        SamplesPtr samples = Hold(Create(kind));
        ASSERT_FALSE(!samples);
        for (const IID* iid : {&IID_IKzAudioSamplesMemoryPrivate, &IID_IKzAudioSamplesMemoryBuffer}) {
            void* out = reinterpret_cast<void*>(1);
            // The code differs from E_NOINTERFACE on purpose: the interface is known, but there is
            // no memory to answer it yet.
            EXPECT_EQ(samples->QueryInterface(*iid, &out), KZ_E_REFERENCE_NOT_ASSIGNED);
            EXPECT_EQ(out, nullptr);
        }
    }
}

// --- operations without memory or buffer ---

// Runs every audio operation that needs memory, with valid arguments; returns each result.
std::vector<HRESULT> RunAudioOperations(IKzAudioSamples* samples)
{
    // Only the format is taken from this description, so its buffer size of 0 plays no part.
    SKzAudioSamplesFormat format = KzqTestDescription(keKzMemoryHost, 0).sFormat;
    SKzAudioSamplesDescription description{};
    description.dwSize = sizeof(description);
    BYTE* address = nullptr;
    ULONG value = 0;
    // Braced initializers are evaluated from left to right, so the calls run in the order written.
    // Callers match results by position; a call added or moved here must be added or moved in
    // their expected lists too.
    return {
        samples->SetPolarity(2),         samples->SetFormat(&format),       samples->ClearBuffer(),
        samples->GetDescription(&description), samples->GetBuffer(&address, &value), samples->GetBufferSize(&value),
        samples->GetNumberOfSamples(&value),    samples->SetAttributeFlag1(true),    samples->SetAttributeFlag2(true),
        samples->SetValidLength(0),
    };
}

TEST_F(AudioSamples, WithoutMemoryEveryAudioOperationAnswersReferenceNotAssigned)
{
    for (ULONG kind : {keKzAVContentUserBuffer, keKzAVContentAlias}) {
        SCOPED_TRACE(kind);
        SamplesPtr samples = Hold(Create(kind));
        ASSERT_FALSE(!samples);
        for (HRESULT hr : RunAudioOperations(samples))
            EXPECT_EQ(hr, KZ_E_REFERENCE_NOT_ASSIGNED);
    }
}

TEST_F(AudioSamples, UserLocationHasMemoryButNoBufferUntilOneComes)
{
    const SKzCreateAudioSamplesDescription description = KzqTestDescription(keKzMemoryUser, 4000);
    SamplesPtr samples = Hold(Create(keKzAVContentDescribed, &description));
    ASSERT_FALSE(!samples);
    // By position, the third, fifth, sixth, seventh and tenth calls fail: ClearBuffer, GetBuffer,
    // GetBufferSize, GetNumberOfSamples and SetValidLength. Even a valid length of 0 is refused
    // while there is no buffer.
    const std::vector<HRESULT> results = RunAudioOperations(samples);
    // The description operations work; those on the data have nothing to work on.
    const std::vector<HRESULT> expected = {
        S_OK, S_OK, KZ_E_REFERENCE_NOT_ASSIGNED, S_OK, KZ_E_REFERENCE_NOT_ASSIGNED, KZ_E_REFERENCE_NOT_ASSIGNED,
        KZ_E_REFERENCE_NOT_ASSIGNED, S_OK, S_OK, KZ_E_REFERENCE_NOT_ASSIGNED,
    };
    EXPECT_EQ(results, expected);
    HRESULT hr = E_FAIL;
    EXPECT_EQ(DescriptionOf(samples, &hr).ulMemoryLocation, keKzMemoryUser);
    // Only audio samples made for a user buffer take one.
    std::vector<BYTE> data(100);
    // A well-formed description, so the refusal is due to the kind of the samples and not to the
    // record.
    const SKzUserAudioSamplesDescription user = KzqTestUserDescription(data.data(), 100, 0);
    EXPECT_EQ(samples->AssignUserBuffer(&user), KZ_E_NOT_SUPPORTED);
}

// --- described audio samples ---

TEST_F(AudioSamples, DescribedSamplesKeepTheirDescription)
{
    // Two channels of 24 bits take 2 * 3 = 6 bytes per sample, which the count below relies on.
    SKzCreateAudioSamplesDescription description = KzqTestDescription(keKzMemoryHost, 4000, 2, 24, 24);
    // Differs from the builder's 1, so reading 4 back proves that the value was carried through.
    description.ulPolarity = 4;
    description.bAttributeFlag1 = 1;
    SamplesPtr samples = Hold(Create(keKzAVContentDescribed, &description));
    ASSERT_FALSE(!samples);
    HRESULT hr = E_FAIL;
    const SKzAudioSamplesDescription out = DescriptionOf(samples, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(out.dwSize, sizeof(SKzAudioSamplesDescription));
    EXPECT_EQ(out.ulPolarity, 4u);
    EXPECT_EQ(out.ulMemoryLocation, keKzMemoryHost);
    EXPECT_EQ(out.bAttributeFlag1, 1);
    EXPECT_EQ(out.bAttributeFlag2, 0);
    EXPECT_EQ(out.sFormat.ulBitsPerSample, 24u);
    EXPECT_EQ(out.sFormat.ulSamplesPerSecond, 48000u);
    ULONG size = 0;
    ASSERT_EQ(samples->GetBufferSize(&size), S_OK);
    EXPECT_EQ(size, 4000u);
    // Must be set before the samples are counted, since the count follows the valid length and not
    // the buffer size.
    ASSERT_EQ(samples->SetValidLength(3000), S_OK);
    ULONG count = 0;
    ASSERT_EQ(samples->GetNumberOfSamples(&count), S_OK);
    // 3000 valid bytes / 6 bytes per sample = 500; the full 4000 bytes would not even divide
    // evenly.
    EXPECT_EQ(count, 500u);
    // One byte more than the buffer holds. The refusal must leave the earlier length in place,
    // which the 3000 below confirms.
    EXPECT_EQ(samples->SetValidLength(4001), KZ_E_BUFFER_SIZE_MISMATCH);
    BYTE* address = nullptr;
    ULONG length = 0;
    ASSERT_EQ(samples->GetBuffer(&address, &length), S_OK);
    EXPECT_EQ(length, 3000u);
}

TEST_F(AudioSamples, PolarityOutsideOneToFiveIsRefused)
{
    const SKzCreateAudioSamplesDescription description = KzqTestDescription(keKzMemoryHost, 4000);
    SamplesPtr samples = Hold(Create(keKzAVContentDescribed, &description));
    ASSERT_FALSE(!samples);
    // The values just outside the range on either side, and the largest ULONG.
    for (ULONG polarity : {0u, 6u, 0xFFFFFFFFu})
        EXPECT_EQ(samples->SetPolarity(polarity), KZ_E_INVALID_PARAMETER);
    // Both ends of the range are tried first; 3 comes last because the description read below must
    // show the latest value set.
    for (ULONG polarity : {1u, 5u, 3u})
        EXPECT_EQ(samples->SetPolarity(polarity), S_OK);
    HRESULT hr = E_FAIL;
    EXPECT_EQ(DescriptionOf(samples, &hr).ulPolarity, 3u);
}

TEST_F(AudioSamples, ClearBufferZeroesTheWholeBuffer)
{
    // 999 is not a multiple of 4 (249 * 4 + 3), so a clear that worked in whole words would leave
    // the last bytes behind. No valid length is set, so the clear must go by the buffer size.
    const SKzCreateAudioSamplesDescription description = KzqTestDescription(keKzMemoryOnBoard, 999);
    SamplesPtr samples = Hold(Create(keKzAVContentDescribed, &description));
    ASSERT_FALSE(!samples);
    BYTE* address = nullptr;
    ASSERT_EQ(samples->GetBuffer(&address, nullptr), S_OK);
    // The test driver's block starts zeroed. Without this fill, a ClearBuffer that did nothing
    // would still pass.
    std::fill(address, address + 999, 0x5A);
    ASSERT_EQ(samples->ClearBuffer(), S_OK);
    EXPECT_EQ(std::count(address, address + 999, 0), 999);
}

// --- user buffers ---

TEST_F(AudioSamples, UserBufferChecks)
{
    // Each record below breaks one rule, so each row's code can be tied to one check.
    std::vector<BYTE> data(4000);
    SKzUserAudioSamplesDescription shortRecord = KzqTestUserDescription(data.data(), 4000, 0);
    shortRecord.dwSize = 55;
    SKzUserAudioSamplesDescription flagged =
        KzqTestUserDescription(data.data(), 4000, 0, 2, 16, 16, KZ_AUDIO_DATA_TYPE_FIXED_1024);
    // The data type is set through the builder; the flag has no builder argument and is added by
    // hand.
    flagged.bAttributeFlag2 = 1;
    struct Case
    {
        const char* name;
        const SKzUserAudioSamplesDescription* description;
        HRESULT expected;
    };
    // The buffer size comes before the valid length in the arguments: 2001 valid bytes in a buffer
    // of 2000 is one too many.
    const SKzUserAudioSamplesDescription tooSmall = KzqTestUserDescription(data.data(), 2000, 2001);
    // 32 valid bits cannot fit in a 24-bit sample.
    const SKzUserAudioSamplesDescription bits = KzqTestUserDescription(data.data(), 4000, 0, 2, 24, 32);
    const SKzUserAudioSamplesDescription noAddress = KzqTestUserDescription(nullptr, 4000, 0);
    const Case cases[] = {
        {"null", nullptr, KZ_E_INVALID_PARAMETER},
        {"short record", &shortRecord, KZ_E_INVALID_STRUCTURE_SIZE},
        {"data type 4 with a flag", &flagged, KZ_E_NOT_SUPPORTED},
        {"smaller than its valid length", &tooSmall, KZ_E_BUFFER_SIZE_MISMATCH},
        {"24 bits, 32 valid", &bits, KZ_E_INCOMPATIBLE_BITS_PER_SAMPLE},
        {"no address", &noAddress, KZ_E_INVALID_POINTER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New samples for every row, so a buffer accepted by mistake in one row cannot affect the
        // next.
        SamplesPtr samples = Hold(Create(keKzAVContentUserBuffer));
        ASSERT_FALSE(!samples);
        EXPECT_EQ(samples->AssignUserBuffer(c.description), c.expected);
        BYTE* address = nullptr;
        // A refused record must leave nothing behind: the samples still answer as if no assignment
        // had been tried.
        EXPECT_EQ(samples->GetBuffer(&address, nullptr), KZ_E_REFERENCE_NOT_ASSIGNED);
    }
    for (ULONG kind : {keKzAVContentAlias}) {
        SamplesPtr samples = Hold(Create(kind));
        const SKzUserAudioSamplesDescription good = KzqTestUserDescription(data.data(), 4000, 0);
        EXPECT_EQ(samples->AssignUserBuffer(&good), KZ_E_NOT_SUPPORTED);
    }
}

TEST_F(AudioSamples, UserBufferIsTheCallersMemory)
{
    std::vector<BYTE> data(4000, 0x11);
    SamplesPtr samples = Hold(Create(keKzAVContentUserBuffer));
    ASSERT_FALSE(!samples);
    const SKzUserAudioSamplesDescription user = KzqTestUserDescription(data.data(), 4000, 4000);
    ASSERT_EQ(samples->AssignUserBuffer(&user), S_OK);
    BYTE* address = nullptr;
    ULONG length = 0;
    ASSERT_EQ(samples->GetBuffer(&address, &length), S_OK);
    // The caller's own address comes back, so nothing was copied.
    EXPECT_EQ(address, data.data());
    EXPECT_EQ(length, 4000u);
    ULONG count = 0;
    ASSERT_EQ(samples->GetNumberOfSamples(&count), S_OK);
    // 4000 valid bytes / 4 bytes per sample, from the builder's default format.
    EXPECT_EQ(count, 1000u);
    HRESULT hr = E_FAIL;
    const SKzAudioSamplesDescription description = DescriptionOf(samples, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(description.ulMemoryLocation, keKzMemoryUser);
    // The user description's polarity is adopted; 3 is what its builder sets.
    EXPECT_EQ(description.ulPolarity, 3u);

    TKzSmartPtr<IKzAudioSamplesMemoryPrivate> memory;
    ASSERT_EQ(samples->QueryInterface(IID_IKzAudioSamplesMemoryPrivate, reinterpret_cast<void**>(&memory)), S_OK);
    SKzAudioSamplesBufferDescription record{};
    record.dwSize = sizeof(record);
    ASSERT_EQ(memory->GetBufferDescription(&record), S_OK);
    // The record carries the address as a 64-bit number, so the pointer is converted before the
    // comparison.
    EXPECT_EQ(record.ui64BufferAddress, reinterpret_cast<uintptr_t>(data.data()));
    EXPECT_EQ(record.ulBufferSize, 4000u);

    // A Flush keeps a user buffer: the next use assigns the next one.
    ASSERT_EQ(samples->Flush(), S_OK);
    ASSERT_EQ(samples->GetBuffer(&address, &length), S_OK);
    EXPECT_EQ(address, data.data());
    std::vector<BYTE> next(64);
    // Size and valid length differ here, so the 32 read below can only be the valid length.
    const SKzUserAudioSamplesDescription second = KzqTestUserDescription(next.data(), 64, 32);
    // The new buffer replaces the old one directly, with no step to detach it first.
    ASSERT_EQ(samples->AssignUserBuffer(&second), S_OK);
    ASSERT_EQ(samples->GetBuffer(&address, &length), S_OK);
    EXPECT_EQ(address, next.data());
    EXPECT_EQ(length, 32u);
}

// --- Flush and Reset ---

TEST_F(AudioSamples, FlushClearsTheAttributeFlagsAndResetsTheRecord)
{
    const SKzCreateAudioSamplesDescription description = KzqTestDescription(keKzMemoryHost, 4000);
    SamplesPtr samples = Hold(Create(keKzAVContentDescribed, &description));
    ASSERT_FALSE(!samples);
    ASSERT_EQ(samples->SetAttributeFlag1(true), S_OK);
    ASSERT_EQ(samples->SetAttributeFlag2(true), S_OK);
    // A counted write that is not yet completed marks the samples as in use, which makes the next
    // Flush and Reset fail.
    ASSERT_EQ(samples->IncrementWriteCount(), S_OK);
    ASSERT_EQ(samples->SetLastError(E_FAIL), S_OK);

    EXPECT_EQ(samples->Flush(), KZ_E_AVCONTENT_IN_USE);
    EXPECT_EQ(samples->Reset(), KZ_E_AVCONTENT_IN_USE);
    // Takes the count back to zero and marks the write as completed, so the Flush below is
    // allowed.
    ASSERT_EQ(samples->SignalWriteCompletion(), S_OK);
    // Checked before the Flush, so that the false answer after it shows a real change.
    EXPECT_TRUE(samples->IsWriteCompleted());
    ASSERT_EQ(samples->Flush(), S_OK);

    HRESULT hr = E_FAIL;
    const SKzAudioSamplesDescription out = DescriptionOf(samples, &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(out.bAttributeFlag1, 0);
    EXPECT_EQ(out.bAttributeFlag2, 0);
    // Starts as a failure because the expected answer is S_OK, the value Flush must put in place
    // of the E_FAIL set above.
    HRESULT error = E_FAIL;
    ASSERT_EQ(samples->GetLastError(&error), S_OK);
    EXPECT_EQ(error, S_OK);
    EXPECT_FALSE(samples->IsWriteCompleted());  // the done events are reset for the next use
    // The described buffer stays.
    BYTE* address = nullptr;
    EXPECT_EQ(samples->GetBuffer(&address, nullptr), S_OK);
    EXPECT_NE(address, nullptr);
}

TEST_F(AudioSamples, ResetOnlyWhenNothingIsCounted)
{
    SamplesPtr samples = Hold(Create(keKzAVContentUserBuffer));
    ASSERT_FALSE(!samples);
    // A pending read blocks Reset just as a pending write does.
    ASSERT_EQ(samples->IncrementReadCount(), S_OK);
    EXPECT_EQ(samples->Reset(), KZ_E_AVCONTENT_IN_USE);
    ASSERT_EQ(samples->SignalReadCompletion(), S_OK);
    // The count is already back at zero, so a second completion has no read to match and is
    // refused.
    EXPECT_EQ(samples->SignalReadCompletion(), KZ_E_READ_COUNT_NOT_INCREMENTED);
    ASSERT_EQ(samples->Reset(), S_OK);
    HRESULT error = E_FAIL;
    ASSERT_EQ(samples->GetLastError(&error), S_OK);
    EXPECT_EQ(error, S_OK);
}

// --- the owning pool ---

TEST_F(AudioSamples, LastClientReleaseReturnsTheSamplesToTheirPoolOnce)
{
    auto* pool = new CKzqTestPool();
    // Kept as a raw pointer, because this test counts every reference by hand.
    IKzAudioSamples* samples = Create(keKzAVContentUserBuffer);
    ASSERT_NE(samples, nullptr);
    // Linked as a pool links: owning pool set, the pool's reference added.
    TKzSmartPtr<IKzAVContentPrivate> contentPrivate;
    ASSERT_EQ(samples->QueryInterface(IID_IKzAVContentPrivate, reinterpret_cast<void**>(&contentPrivate)), S_OK);
    ASSERT_EQ(contentPrivate->SetOwnerPool(pool), S_OK);
    // The count now stands for the client, the pool and contentPrivate.
    samples->AddRef();
    // Must go before the client's release: while it holds a reference, that release would not
    // leave the pool's alone and nothing would be returned.
    contentPrivate = nullptr;
    EXPECT_EQ(pool->returned, 0);

    // The client lets it go: only the pool's reference is left.
    samples->Release();
    // The count fell from 2 to 1, and that step triggers the return; the samples are not
    // destroyed.
    EXPECT_EQ(pool->returned, 1);
    EXPECT_EQ(pool->lastReturned, static_cast<IKzAVContent*>(samples));
    // Taken again by a client, through more than one reference, and let go again.
    samples->AddRef();
    samples->AddRef();
    // The count goes 1, 2, 3 and back to 2 here, so a client still holds the samples and no return
    // is due. The next release takes it to 1.
    samples->Release();
    EXPECT_EQ(pool->returned, 1);
    samples->Release();
    EXPECT_EQ(pool->returned, 2);

    // Unlinked, the pool's last release destroys it without a return.
    ASSERT_EQ(samples->QueryInterface(IID_IKzAVContentPrivate, reinterpret_cast<void**>(&contentPrivate)), S_OK);
    // The pool has to be unset while contentPrivate is still held. Otherwise dropping
    // contentPrivate would take the count from 2 to 1 and count as a third return.
    ASSERT_EQ(contentPrivate->SetOwnerPool(nullptr), S_OK);
    contentPrivate = nullptr;
    samples->Release();
    EXPECT_EQ(pool->returned, 2);
    pool->Release();
}

} // namespace

// Audio-samples memories and their buffers on their own: host buffers (alignment, sizes
// in 64 bits, memory running out), on-board buffers through the memory-manager driver,
// user buffers and what they refuse, the sample count, the valid length, polarity and
// attribute rules, and what a memory without a buffer answers.
//
// The program replaces the aligned allocation functions, which only host buffers use
// here: a byte limit makes larger requests fail, and the last request size is kept.
#include <gtest/gtest.h>

#include <KzResultCodes.h>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "KzqAudioTestSupport.h"
#include "contents/KzqAudioSamplesMemory.h"
#include "contents/KzqAudioSamplesMemoryBuffer.h"

// --- the program's aligned allocation functions ---

namespace {

// Largest request in bytes that may succeed, where 0 means no limit. Tests set it to make host
// allocations fail, and the fixture's TearDown sets it back to 0.
std::atomic<size_t> g_alignedByteLimit{0};
// Written before the limit is checked, so a refused request can be examined too.
std::atomic<size_t> g_lastAlignedRequest{0};

// Common path of all the aligned operator new forms below. It records the request, applies the
// limit and reports failure as null, which the nothrow forms may return directly.
void* AllocateAligned(size_t size, std::align_val_t alignment) noexcept
{
    g_lastAlignedRequest = size;
    const size_t limit = g_alignedByteLimit.load();
    // Compares the size as requested, before rounding, and lets a request equal to the limit
    // through: with a limit of 4096, 4096 bytes succeed and 8192 fail.
    if (limit != 0 && size > limit)
        return nullptr;
    const size_t align = static_cast<size_t>(alignment);
    // The size is rounded up to a multiple of the alignment, as aligned_alloc traditionally
    // requires. For 4000 bytes at 128 this is 4127 / 128 = 32 lines, or 4096 bytes.
    return std::aligned_alloc(align, (size + align - 1) / align * align);
}

// The ordinary forms of operator new must not return null, so a failure turns into std::bad_alloc
// here.
void* AllocateAlignedOrThrow(size_t size, std::align_val_t alignment)
{
    void* p = AllocateAligned(size, alignment);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

} // namespace

// Single, array, throwing and nothrow forms are all replaced, so whichever form a host buffer uses
// passes through the recorded size and the limit. Allocations without an explicit alignment keep
// the library's functions.
void* operator new(size_t size, std::align_val_t a) { return AllocateAlignedOrThrow(size, a); }
void* operator new[](size_t size, std::align_val_t a) { return AllocateAlignedOrThrow(size, a); }
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return AllocateAligned(size, a); }
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return AllocateAligned(size, a);
}
// These have to be replaced together with the allocation forms, because blocks from aligned_alloc
// must go back through std::free. The sized forms further down do the same, as the compiler may
// choose either.
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

// Both 32-bit halves are non-zero and differ, so an identifier cut to 32 bits on its way into a
// buffer description would fail the comparison.
constexpr ULONGLONG kIdentifier = 0x1122334455667788ull;

// One memory with its creation reference.
class MemoryHolder
{
public:
    MemoryHolder() = default;
    ~MemoryHolder()
    {
        // The tests use the memory directly, without audio samples around it, so its creation
        // reference is dropped through the non-delegating release.
        if (m_p != nullptr)
            m_p->NonDelegatingRelease();
    }
    // A copy would hold the same single reference and release it a second time.
    MemoryHolder(const MemoryHolder&) = delete;
    MemoryHolder& operator=(const MemoryHolder&) = delete;

    // Lets a holder be passed as the output argument of Create. It does not release a pointer
    // already held, so each holder is filled at most once.
    CKzqAudioSamplesMemory** operator&() { return &m_p; }
    CKzqAudioSamplesMemory* operator->() const { return m_p; }
    CKzqAudioSamplesMemory* get() const { return m_p; }

private:
    CKzqAudioSamplesMemory* m_p = nullptr;
};

HRESULT CreateMemory(const SKzCreateAudioSamplesDescription& description, MemoryHolder& memory,
                     IKzqKernelDriverManager* driverManager = nullptr, bool skip = false)
{
    return CKzqAudioSamplesMemory::Create(&description, kIdentifier, skip, driverManager, &memory);
}

// Fills in the record size that GetBufferDescription checks and passes the result out through hr.
// Callers look at hr before they rely on the record.
SKzAudioSamplesBufferDescription BufferDescriptionOf(CKzqAudioSamplesMemory* memory, HRESULT* hr)
{
    SKzAudioSamplesBufferDescription record{};
    record.dwSize = sizeof(record);
    *hr = memory->GetBufferDescription(&record);
    return record;
}

class AudioSamplesMemory : public testing::Test
{
protected:
    // The limit is global to the program, so without this reset it would go on refusing
    // allocations in later tests.
    void TearDown() override { g_alignedByteLimit = 0; }
};

// --- creation ---

struct CreateCase
{
    const char* name;
    // Size of the creation record that goes into dwSize, not the size of the buffer, which is 4000
    // for every case.
    DWORD size;
    ULONG location;
    ULONG bits;
    ULONG validBits;
    HRESULT expected;
};

TEST_F(AudioSamplesMemory, CreationChecksSizeLocationAndBits)
{
    // The rows also fix the order of the checks. A host record of 44 bytes is long enough while an
    // on-board one of 48 is not, yet the last row, on-board with 44 bytes, still reports the bits.
    // So the bits are checked before the on-board record size.
    const CreateCase cases[] = {
        {"host", 44, 1, 16, 16, S_OK},
        {"host short record", 43, 1, 16, 16, KZ_E_INVALID_STRUCTURE_SIZE},
        {"on-board short record", 48, 5, 16, 16, KZ_E_INVALID_STRUCTURE_SIZE},
        {"user takes nothing from the record", 43, 6, 16, 32, S_OK},
        {"location 0", 44, 0, 16, 16, KZ_E_INVALID_PARAMETER},
        {"GPU location", 44, 2, 16, 16, KZ_E_INVALID_PARAMETER},
        {"location 7", 44, 7, 16, 16, KZ_E_INVALID_PARAMETER},
        {"16 bits, 24 valid", 44, 1, 16, 24, KZ_E_INCOMPATIBLE_BITS_PER_SAMPLE},
        {"16 bits, 32 valid", 44, 1, 16, 32, KZ_E_INCOMPATIBLE_BITS_PER_SAMPLE},
        {"24 bits, 32 valid", 44, 1, 24, 32, KZ_E_INCOMPATIBLE_BITS_PER_SAMPLE},
        {"24 bits, 24 valid", 44, 1, 24, 24, S_OK},
        {"32 bits, 24 valid", 44, 1, 32, 24, S_OK},
        {"on-board bits checked before the driver", 44, 5, 16, 24, KZ_E_INCOMPATIBLE_BITS_PER_SAMPLE},
    };
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.name);
        SKzCreateAudioSamplesDescription description = KzqTestDescription(c.location, 4000, 2, c.bits, c.validBits);
        description.dwSize = c.size;
        TKzSmartPtr<IKzqKernelDriverManager> driverManager;
        driverManager = new CKzqTestDriverManager();
        // The smart pointer holds its own reference after the assignment, so the creation
        // reference is given up here. The memory is declared later and so is destroyed before the
        // driver manager.
        driverManager->Release();
        MemoryHolder memory;
        EXPECT_EQ(CreateMemory(description, memory, driverManager), c.expected);
        // Checks both directions: a failure must leave the pointer null, and a success must set
        // it.
        EXPECT_EQ(memory.get() == nullptr, FAILED(c.expected));
        if (memory.get() != nullptr) {
            EXPECT_EQ(memory->GetMemoryLocation(), c.location);
        }
    }
}

TEST_F(AudioSamplesMemory, NoDescriptionMakesUserMemoryWithoutBuffer)
{
    MemoryHolder memory;
    ASSERT_EQ(CKzqAudioSamplesMemory::Create(nullptr, kIdentifier, false, nullptr, &memory), S_OK);
    EXPECT_EQ(memory->GetMemoryLocation(), keKzMemoryUser);
    EXPECT_FALSE(memory->HasBuffer());
    EXPECT_EQ(CKzqAudioSamplesMemory::Create(nullptr, kIdentifier, false, nullptr, nullptr), KZ_E_INVALID_PARAMETER);
}

// --- host buffers ---

TEST_F(AudioSamplesMemory, HostBufferIsAlignedAndDescribed)
{
    // The sizes lie on both sides of the 128-byte alignment: 127 fits within one line, 128 fills
    // it exactly, and 65537 is one byte more than 512 lines.
    for (ULONG size : {1u, 127u, 128u, 4000u, 65537u}) {
        SCOPED_TRACE(size);
        MemoryHolder memory;
        ASSERT_EQ(CreateMemory(KzqTestDescription(keKzMemoryHost, size), memory), S_OK);
        BYTE* address = nullptr;
        // Starts at 99 so that the expected 0 proves the call wrote it. A new buffer has its full
        // size but no valid bytes yet.
        ULONG length = 99;
        ASSERT_EQ(memory->GetBuffer(&address, &length), S_OK);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(address) % 128, 0u);
        EXPECT_EQ(length, 0u);
        HRESULT hr = E_FAIL;
        const SKzAudioSamplesBufferDescription record = BufferDescriptionOf(memory.get(), &hr);
        ASSERT_EQ(hr, S_OK);
        EXPECT_EQ(record.ui64BufferAddress, reinterpret_cast<uintptr_t>(address));
        EXPECT_EQ(record.ulBufferSize, size);
        EXPECT_EQ(record.ulBufferState, 1u);
        EXPECT_EQ(record.ui64SynchroObjectId, kIdentifier);
        EXPECT_EQ(record.ui64Value, 0u);
        EXPECT_EQ(record.sDescription.ulMemoryLocation, keKzMemoryHost);
        EXPECT_EQ(record.sDescription.dwSize, sizeof(SKzAudioSamplesDescription));
        // The whole size is usable memory.
        ASSERT_EQ(memory->SetValidLength(size), S_OK);
        ASSERT_EQ(memory->ClearBuffer(), S_OK);
        EXPECT_EQ(address[size - 1], 0);
    }
}

TEST_F(AudioSamplesMemory, HostBlockSizeIsComputedIn64Bits)
{
    // A 32-bit rounding of these sizes to whole 128-byte lines wraps to a tiny block.
    g_alignedByteLimit = 1u << 20;
    // Adding 127 to 0xFFFFFF81 gives exactly 2^32, which makes it the smallest size whose rounding
    // wraps to 0 in 32 bits. 0xFFFFFFFF is the largest.
    for (ULONG size : {0xFFFFFFFFu, 0xFFFFFF81u}) {
        SCOPED_TRACE(size);
        MemoryHolder memory;
        EXPECT_EQ(CreateMemory(KzqTestDescription(keKzMemoryHost, size), memory), KZ_E_OUT_OF_MEMORY);
        EXPECT_EQ(memory.get(), nullptr);
        EXPECT_GE(g_lastAlignedRequest.load(), size_t{size});
    }
}

TEST_F(AudioSamplesMemory, HostMemoryRunningOutGivesOutOfMemory)
{
    g_alignedByteLimit = 4096;
    MemoryHolder memory;
    EXPECT_EQ(CreateMemory(KzqTestDescription(keKzMemoryHost, 8192), memory), KZ_E_OUT_OF_MEMORY);
    EXPECT_EQ(memory.get(), nullptr);
    MemoryHolder small;
    // Succeeds at exactly the limit, which shows that the buffer asks for no more than its 4096
    // bytes. Any extra bytes in the same request would be refused.
    EXPECT_EQ(CreateMemory(KzqTestDescription(keKzMemoryHost, 4096), small), S_OK);
}

TEST_F(AudioSamplesMemory, SkippedAllocationLeavesNoBuffer)
{
    MemoryHolder memory;
    // The last argument skips the allocation. Creation still succeeds, but the memory then answers
    // like one whose buffer has not been assigned.
    ASSERT_EQ(CreateMemory(KzqTestDescription(keKzMemoryHost, 4000), memory, nullptr, true), S_OK);
    EXPECT_FALSE(memory->HasBuffer());
    BYTE* address = nullptr;
    EXPECT_EQ(memory->GetBuffer(&address, nullptr), KZ_E_REFERENCE_NOT_ASSIGNED);
}

// --- on-board buffers ---

TEST_F(AudioSamplesMemory, OnBoardBufferComesFromTheDriverAndGoesBack)
{
    auto* driver = new CKzqTestDriverManager();
    {
        MemoryHolder memory;
        ASSERT_EQ(CreateMemory(KzqTestDescription(keKzMemoryOnBoard, 3000), memory, driver), S_OK);
        EXPECT_EQ(driver->GetAllocateCount(), 1u);
        EXPECT_EQ(driver->GetLiveOnBoardBuffers(), 1u);
        HRESULT hr = E_FAIL;
        const SKzAudioSamplesBufferDescription record = BufferDescriptionOf(memory.get(), &hr);
        ASSERT_EQ(hr, S_OK);
        BYTE* address = nullptr;
        ASSERT_EQ(memory->GetBuffer(&address, nullptr), S_OK);
        EXPECT_NE(address, nullptr);
        EXPECT_EQ(record.ui64BufferAddress, reinterpret_cast<uintptr_t>(address));
        EXPECT_EQ(record.abDriver1[0], 0xD1);  // the driver's fields stay as it left them
        EXPECT_EQ(record.ui64Value, 0u);
        ULONG size = 0;
        ASSERT_EQ(memory->GetBufferSize(&size), S_OK);
        EXPECT_EQ(size, 3000u);
        ASSERT_EQ(memory->SetValidLength(3000), S_OK);
        EXPECT_EQ(memory->ClearBuffer(), S_OK);
    }
    EXPECT_EQ(driver->GetFreeCount(), 1u);
    EXPECT_EQ(driver->GetLiveOnBoardBuffers(), 0u);
    driver->Release();
}

TEST_F(AudioSamplesMemory, OnBoardRefusalIsTheDriversCode)
{
    auto* driver = new CKzqTestDriverManager();
    // The driver's failure code has to come out of Create unchanged, not be replaced by a general
    // error.
    driver->SetAllocateResult(static_cast<HRESULT>(0xE3070008));
    {
        MemoryHolder memory;
        EXPECT_EQ(CreateMemory(KzqTestDescription(keKzMemoryOnBoard, 3000), memory, driver),
                  static_cast<HRESULT>(0xE3070008));
        EXPECT_EQ(memory.get(), nullptr);
    }
    EXPECT_EQ(driver->GetFreeCount(), 0u);  // nothing allocated, nothing freed
    driver->Release();

    MemoryHolder memory;
    // Without a driver manager there is nobody to ask for on-board memory, so the missing device
    // is reported instead of a driver code.
    EXPECT_EQ(CreateMemory(KzqTestDescription(keKzMemoryOnBoard, 3000), memory, nullptr), KZ_E_DEVICE_NOT_PRESENT);
}

TEST_F(AudioSamplesMemory, BufferModeRestrictsPolarities)
{
    struct Case
    {
        ULONG mode;
        ULONG from;
        ULONG to;
        HRESULT expected;
    };
    // In mode 2 a change from 1 to 3 is refused and 1 to 2 accepted, and mode 1 refuses 5. Setting
    // 3 over 3 passes even in mode 2, so equality is tested ahead of the mode.
    const Case cases[] = {
        {2, 1, 3, KZ_E_NOT_SUPPORTED}, {2, 1, 2, S_OK}, {1, 1, 5, KZ_E_NOT_SUPPORTED},
        {2, 3, 3, S_OK},  // the same value is always accepted
        {0, 1, 5, S_OK},  {3, 1, 4, S_OK},
    };
    auto* driver = new CKzqTestDriverManager();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.from << " to " << c.to);
        // Set before the memory is created, because the driver hands out the buffer during
        // creation.
        driver->SetBufferMode(c.mode);
        SKzCreateAudioSamplesDescription description = KzqTestDescription(keKzMemoryOnBoard, 3000);
        description.ulPolarity = c.from;
        MemoryHolder memory;
        ASSERT_EQ(CreateMemory(description, memory, driver), S_OK);
        EXPECT_EQ(memory->SetPolarity(c.to), c.expected);
        SKzAudioSamplesDescription out{};
        out.dwSize = sizeof(out);
        ASSERT_EQ(memory->GetDescription(&out), S_OK);
        // A refused change must leave the earlier polarity in place: after 1 to 3 in mode 2, the
        // description still says 1.
        EXPECT_EQ(out.ulPolarity, SUCCEEDED(c.expected) ? c.to : c.from);
    }
    driver->Release();
}

// --- sample counts and valid lengths ---

TEST_F(AudioSamplesMemory, NumberOfSamples)
{
    struct Case
    {
        const char* name;
        ULONG channels;
        ULONG bits;
        ULONG dataType;
        ULONG validLength;
        HRESULT expected;
        ULONG count;
    };
    // The count is the valid length divided by the bytes of a frame, rounded down: 3600 / (6 * 24
    // / 8) = 200, and 4001 / 8 = 500. For 16 channels of 2^31 bits a frame has 2^32 bytes, giving
    // 0. In 32 bits that product would be 0 and the division would fail.
    const Case cases[] = {
        {"stereo 16-bit", 2, 16, 1, 4000, S_OK, 1000},
        {"data type 4", 2, 16, 4, 4000, S_OK, 1024},
        {"six 24-bit channels", 6, 24, 1, 3600, S_OK, 200},
        {"partial frame not counted", 2, 32, 1, 4001, S_OK, 500},
        {"16 channels of 2^31 bits (wraps to 0 in 32 bits)", 16, 0x80000000u, 1, 4000, S_OK, 0},
        {"no channels", 0, 16, 1, 4000, KZ_E_INVALID_DATA, 0},
        {"17 channels", 17, 16, 1, 4000, KZ_E_INVALID_DATA, 0},
        {"7 bits", 2, 7, 1, 4000, KZ_E_INVALID_DATA, 0},
        {"data type 4 checked too", 0, 16, 4, 4000, KZ_E_INVALID_DATA, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryHolder memory;
        ASSERT_EQ(CreateMemory(KzqTestDescription(keKzMemoryHost, 8192), memory), S_OK);
        SKzAudioSamplesFormat format = KzqTestDescription(1, 0, c.channels, c.bits, 16, c.dataType).sFormat;
        // SetFormat accepts even the formats that cannot be counted, such as 0 channels or 7 bits,
        // so GetNumberOfSamples has to check them itself before it divides.
        ASSERT_EQ(memory->SetFormat(&format), S_OK);
        ASSERT_EQ(memory->SetValidLength(c.validLength), S_OK);
        // Starts at 77 so that the case expecting a count of 0 also proves that the result was
        // written.
        ULONG count = 77;
        EXPECT_EQ(memory->GetNumberOfSamples(&count), c.expected);
        if (SUCCEEDED(c.expected)) {
            EXPECT_EQ(count, c.count);
        }
    }
    MemoryHolder memory;
    ASSERT_EQ(CreateMemory(KzqTestDescription(keKzMemoryHost, 8192), memory), S_OK);
    EXPECT_EQ(memory->GetNumberOfSamples(nullptr), KZ_E_INVALID_PARAMETER);
}

TEST_F(AudioSamplesMemory, ValidLengthNeverPassesTheBufferSize)
{
    MemoryHolder memory;
    ASSERT_EQ(CreateMemory(KzqTestDescription(keKzMemoryHost, 4000), memory), S_OK);
    ASSERT_EQ(memory->SetValidLength(4000), S_OK);
    // One byte past the size is refused, and so is the largest ULONG below. The length read
    // afterwards is still 4000, so a refused call changes nothing.
    EXPECT_EQ(memory->SetValidLength(4001), KZ_E_BUFFER_SIZE_MISMATCH);
    EXPECT_EQ(memory->SetValidLength(0xFFFFFFFF), KZ_E_BUFFER_SIZE_MISMATCH);
    BYTE* address = nullptr;
    ULONG length = 0;
    ASSERT_EQ(memory->GetBuffer(&address, &length), S_OK);
    EXPECT_EQ(length, 4000u);

    // Clients that reach the buffer itself are held to the same rule.
    TKzSmartPtr<IKzAudioSamplesMemoryBuffer> buffer;
    ASSERT_EQ(memory->NonDelegatingQueryInterface(IID_IKzAudioSamplesMemoryBuffer, reinterpret_cast<void**>(&buffer)),
              S_OK);
    EXPECT_EQ(buffer->SetLength(4001), KZ_E_BUFFER_SIZE_MISMATCH);
    // The length lives in the buffer object. A change made there shows up in the memory's
    // GetBuffer and in its buffer description without any call on the memory.
    ASSERT_EQ(buffer->SetLength(12), S_OK);
    ASSERT_EQ(memory->GetBuffer(&address, &length), S_OK);
    EXPECT_EQ(length, 12u);
    HRESULT hr = E_FAIL;
    EXPECT_EQ(BufferDescriptionOf(memory.get(), &hr).ulValidLength, 12u);  // refreshed from the buffer
    EXPECT_EQ(hr, S_OK);
}

TEST_F(AudioSamplesMemory, AttributeFlagsOfDataType4)
{
    MemoryHolder memory;
    ASSERT_EQ(CreateMemory(KzqTestDescription(keKzMemoryHost, 4000, 2, 16, 16, KZ_AUDIO_DATA_TYPE_FIXED_1024), memory),
              S_OK);
    EXPECT_EQ(memory->SetAttributeFlag1(true), KZ_E_NOT_SUPPORTED);
    EXPECT_EQ(memory->SetAttributeFlag2(true), KZ_E_NOT_SUPPORTED);
    // Clearing a flag is allowed for this data type, and just setting one is refused. Once
    // SetFormat has changed the type, the same calls with true succeed.
    EXPECT_EQ(memory->SetAttributeFlag1(false), S_OK);
    SKzAudioSamplesFormat format = KzqTestDescription(1, 0).sFormat;
    ASSERT_EQ(memory->SetFormat(&format), S_OK);
    EXPECT_EQ(memory->SetAttributeFlag1(true), S_OK);
    EXPECT_EQ(memory->SetAttributeFlag2(true), S_OK);
    SKzAudioSamplesDescription out{};
    out.dwSize = sizeof(out);
    ASSERT_EQ(memory->GetDescription(&out), S_OK);
    EXPECT_EQ(out.bAttributeFlag1, 1);
    EXPECT_EQ(out.bAttributeFlag2, 1);
}

TEST_F(AudioSamplesMemory, RecordArgumentsAreChecked)
{
    MemoryHolder memory;
    ASSERT_EQ(CreateMemory(KzqTestDescription(keKzMemoryHost, 4000), memory), S_OK);
    SKzAudioSamplesDescription description{};
    description.dwSize = 36;
    EXPECT_EQ(memory->GetDescription(&description), KZ_E_INVALID_STRUCTURE_SIZE);
    EXPECT_EQ(memory->GetDescription(nullptr), KZ_E_INVALID_PARAMETER);
    SKzAudioSamplesBufferDescription record{};
    record.dwSize = 112;
    EXPECT_EQ(memory->GetBufferDescription(&record), KZ_E_INVALID_STRUCTURE_SIZE);
    EXPECT_EQ(memory->GetBufferDescription(nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(memory->SetFormat(nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(memory->GetBufferSize(nullptr), KZ_E_INVALID_PARAMETER);
    EXPECT_EQ(memory->GetBuffer(nullptr, nullptr), KZ_E_INVALID_PARAMETER);
    // Host memory does not take user buffers at all. The null argument is not what gets reported,
    // so the kind of memory is decided before the argument is examined.
    EXPECT_EQ(memory->AssignUserBuffer(nullptr), KZ_E_NOT_IMPLEMENTED);
}

// --- user memory ---

TEST_F(AudioSamplesMemory, UserMemoryWithoutBufferAnswersReferenceNotAssigned)
{
    MemoryHolder memory;
    ASSERT_EQ(CKzqAudioSamplesMemory::Create(nullptr, kIdentifier, false, nullptr, &memory), S_OK);
    BYTE* address = nullptr;
    ULONG value = 0;
    SKzAudioSamplesBufferDescription record{};
    record.dwSize = sizeof(record);
    EXPECT_EQ(memory->GetBuffer(&address, &value), KZ_E_REFERENCE_NOT_ASSIGNED);
    EXPECT_EQ(memory->GetBufferSize(&value), KZ_E_REFERENCE_NOT_ASSIGNED);
    // The format of new user memory has no channels, and the count checks the format before it
    // looks for a buffer. That is why this call answers differently from its neighbours.
    EXPECT_EQ(memory->GetNumberOfSamples(&value), KZ_E_INVALID_DATA);  // the empty format first
    EXPECT_EQ(memory->SetValidLength(0), KZ_E_REFERENCE_NOT_ASSIGNED);
    EXPECT_EQ(memory->ClearBuffer(), KZ_E_REFERENCE_NOT_ASSIGNED);
    EXPECT_EQ(memory->GetBufferDescription(&record), KZ_E_REFERENCE_NOT_ASSIGNED);
    // A non-null start shows that the failed query clears its output, so a caller cannot go on to
    // use a stale pointer.
    void* buffer = reinterpret_cast<void*>(1);
    EXPECT_EQ(memory->NonDelegatingQueryInterface(IID_IKzAudioSamplesMemoryBuffer, &buffer),
              KZ_E_REFERENCE_NOT_ASSIGNED);
    EXPECT_EQ(buffer, nullptr);
}

TEST_F(AudioSamplesMemory, UserBufferIsRefusedWhenItCannotHoldWhatItDescribes)
{
    std::vector<BYTE> samples(4000);
    const uintptr_t end = UINTPTR_MAX;
    struct Case
    {
        const char* name;
        SKzUserAudioSamplesDescription description;
        HRESULT expected;
    };
    SKzUserAudioSamplesDescription wrapping = KzqTestUserDescription(samples.data(), 4000, 0);
    // Only 101 addresses remain from here to the end of the address space, so 4000 bytes would run
    // past it and wrap.
    wrapping.ui64BufferAddress = end - 100;
    SKzUserAudioSamplesDescription lastByte = KzqTestUserDescription(samples.data(), 4000, 0);
    // The buffer covers end - 3999 up to and including end, exactly 4000 bytes. This is the
    // highest start that still fits, so it must be accepted. The made-up address is never read or
    // written by the test.
    lastByte.ui64BufferAddress = end - 3999;
    const Case cases[] = {
        {"valid length above the size", KzqTestUserDescription(samples.data(), 4000, 4001),
         KZ_E_BUFFER_SIZE_MISMATCH},
        {"no address for a size", KzqTestUserDescription(nullptr, 4000, 0), KZ_E_INVALID_POINTER},
        {"past the end of the address space", wrapping, KZ_E_INVALID_PARAMETER},
        {"16 bits, 24 valid", KzqTestUserDescription(samples.data(), 4000, 0, 2, 16, 24),
         KZ_E_INCOMPATIBLE_BITS_PER_SAMPLE},
        {"ends at the last byte", lastByte, S_OK},
        {"empty", KzqTestUserDescription(nullptr, 0, 0), S_OK},
        {"full", KzqTestUserDescription(samples.data(), 4000, 4000), S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryHolder memory;
        ASSERT_EQ(CKzqAudioSamplesMemory::Create(nullptr, kIdentifier, false, nullptr, &memory), S_OK);
        EXPECT_EQ(memory->AssignUserBuffer(&c.description), c.expected);
        // An accepted description counts as a buffer even when it is empty, with a null address
        // and size 0. A refused one must leave the memory without a buffer.
        EXPECT_EQ(memory->HasBuffer(), SUCCEEDED(c.expected));
    }
}

TEST_F(AudioSamplesMemory, UserBufferDescribesTheCallersMemory)
{
    std::vector<BYTE> samples(4000, 0xAB);
    MemoryHolder memory;
    ASSERT_EQ(CKzqAudioSamplesMemory::Create(nullptr, kIdentifier, false, nullptr, &memory), S_OK);
    const SKzUserAudioSamplesDescription user = KzqTestUserDescription(samples.data(), 4000, 2000, 2, 24, 24);
    ASSERT_EQ(memory->AssignUserBuffer(&user), S_OK);

    HRESULT hr = E_FAIL;
    const SKzAudioSamplesBufferDescription record = BufferDescriptionOf(memory.get(), &hr);
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(record.ui64BufferAddress, reinterpret_cast<uintptr_t>(samples.data()));
    EXPECT_EQ(record.ulValidLength, 2000u);
    EXPECT_EQ(record.ulBufferSize, 4000u);
    EXPECT_EQ(record.ulBufferState, 1u);
    EXPECT_EQ(record.ui64SynchroObjectId, kIdentifier);
    EXPECT_EQ(record.sDescription.ulMemoryLocation, keKzMemoryUser);
    EXPECT_EQ(record.sDescription.ulPolarity, 3u);
    EXPECT_EQ(record.sDescription.sFormat.ulBitsPerSample, 24u);
    ULONG count = 0;
    ASSERT_EQ(memory->GetNumberOfSamples(&count), S_OK);
    // Two channels of 24 bits take 6 bytes a frame, so 2000 valid bytes hold 333 whole samples,
    // and the 2 bytes left over are not counted.
    EXPECT_EQ(count, 2000u / 6);
    ASSERT_EQ(memory->ClearBuffer(), S_OK);
    EXPECT_EQ(samples.front(), 0);
    // The last byte lies beyond the 2000 valid ones, so clearing covers the whole buffer size and
    // not just the valid part.
    EXPECT_EQ(samples.back(), 0);

    // A second buffer replaces the first in the same buffer object.
    std::vector<BYTE> other(100);
    const SKzUserAudioSamplesDescription second = KzqTestUserDescription(other.data(), 100, 100);
    // No release or reset is needed in between. Address, size and valid length are all taken from
    // the new description, so nothing of the 4000-byte buffer remains.
    ASSERT_EQ(memory->AssignUserBuffer(&second), S_OK);
    BYTE* address = nullptr;
    ULONG length = 0;
    ASSERT_EQ(memory->GetBuffer(&address, &length), S_OK);
    EXPECT_EQ(address, other.data());
    EXPECT_EQ(length, 100u);
}

TEST_F(AudioSamplesMemory, QueryGivesTheMemoryOrItsBuffer)
{
    MemoryHolder memory;
    ASSERT_EQ(CreateMemory(KzqTestDescription(keKzMemoryHost, 4000), memory), S_OK);
    TKzSmartPtr<IKzAudioSamplesMemoryPrivate> self;
    ASSERT_EQ(memory->NonDelegatingQueryInterface(IID_IKzAudioSamplesMemoryPrivate, reinterpret_cast<void**>(&self)),
              S_OK);
    // The cast gives both sides the same interface type. An object with several bases can have a
    // different address for each, so comparing unlike pointers would prove nothing.
    EXPECT_TRUE(self == static_cast<IKzAudioSamplesMemoryPrivate*>(memory.get()));
    TKzSmartPtr<IKzAudioSamplesMemoryBuffer> buffer;
    ASSERT_EQ(memory->NonDelegatingQueryInterface(IID_IKzAudioSamplesMemoryBuffer, reinterpret_cast<void**>(&buffer)),
              S_OK);
    BYTE* fromBuffer = nullptr;
    BYTE* fromMemory = nullptr;
    ASSERT_EQ(buffer->GetBuffer(&fromBuffer, nullptr), S_OK);
    ASSERT_EQ(memory->GetBuffer(&fromMemory, nullptr), S_OK);
    // Equal addresses show that the queried buffer is the one the memory itself uses, not a second
    // object with its own storage.
    EXPECT_EQ(fromBuffer, fromMemory);
    TKzSmartPtr<IKzAudioSamplesMemoryBuffer> again;
    ASSERT_EQ(buffer->QueryInterface(IID_IKzAudioSamplesMemoryBuffer, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_TRUE(again == buffer);
    EXPECT_EQ(buffer->SetBuffer(nullptr), KZ_E_NOT_IMPLEMENTED);  // host buffers are not redescribed
    EXPECT_EQ(buffer->GetSize(nullptr), KZ_E_INVALID_PARAMETER);
}

} // namespace

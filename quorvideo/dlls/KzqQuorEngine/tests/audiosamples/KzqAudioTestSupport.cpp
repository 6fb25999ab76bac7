/*
 * Lets the audio samples tests run without a device. The driver manager passes miscellaneous
 * requests to a wrapped software driver manager, which also keeps the synchronization objects, and
 * serves on-board audio memory itself from heap blocks. The blocks are kept in a map by address
 * under a mutex, so a free can be matched to its allocation and a leak shows as a remaining entry.
 * Results set by a test can make an allocation or an alias assignment fail. The builders fill
 * records without checking them, so tests can also make bad ones.
 */
#include "KzqAudioTestSupport.h"

#include <KzResultCodes.h>
#include <cstring>

#include "contents/KzqAudioSamples.h"
#include "drivermanagers/KzqSoftwareDriverManager.h"

// --- the driver manager ---

CKzqTestDriverManager::CKzqTestDriverManager()
    : CKzqStubDriverManager(u"TestDriverManager")
    , m_pSoftware(new CKzqSoftwareDriverManager())
{
}

// Gives up the reference taken by the constructor's new.
CKzqTestDriverManager::~CKzqTestDriverManager() { m_pSoftware->NonDelegatingRelease(); }

STDMETHODIMP CKzqTestDriverManager::IoControl(ULONG deviceIndex, ULONG controlCode, LPVOID input, ULONG inputSize,
                                              LPVOID output, ULONG outputSize)
{
    if (deviceIndex == keKzqDriverMiscellaneous) {
        // Only a failure code is injected. With a success code set, the request still goes to the
        // software driver manager, which does the real work.
        if (controlCode == KZ_IOCTL_MISC_ASSIGN_ALIAS && FAILED(m_assignAliasResult.load()))
            return m_assignAliasResult.load();
        return m_pSoftware->IoControl(deviceIndex, controlCode, input, inputSize, output, outputSize);
    }
    if (deviceIndex == keKzqDriverMemoryManager) {
        if (controlCode == KZ_IOCTL_MEM_ALLOCATE_AUDIO)
            return AllocateAudio(input, inputSize, output, outputSize);
        if (controlCode == KZ_IOCTL_MEM_FREE_AUDIO)
            return FreeAudio(input, inputSize);
        // Allocating and freeing audio are the only memory requests served here.
        return KZ_E_INVALID_PARAMETER;
    }
    return KZ_E_DEVICE_NOT_PRESENT;
}

HRESULT CKzqTestDriverManager::AllocateAudio(LPVOID input, ULONG inputSize, LPVOID output, ULONG outputSize)
{
    // Counted before any check, so refused requests count too.
    ++m_allocateCount;
    if (input == nullptr || output == nullptr || inputSize != sizeof(SKzAudioSamplesBufferDescription)
        || outputSize != sizeof(SKzAudioSamplesBufferDescription))
        return KZ_E_INVALID_STRUCTURE_SIZE;
    if (FAILED(m_allocateResult.load()))
        return m_allocateResult.load();
    // Works on a copy, so the caller's input stays untouched and may be the same memory as the
    // output.
    SKzAudioSamplesBufferDescription record;
    std::memcpy(&record, input, sizeof(record));
    // A request must describe on-board memory in state 1 with no valid data yet; anything else is
    // refused before a block is made.
    if (record.dwSize != sizeof(record) || record.sDescription.ulMemoryLocation != keKzMemoryOnBoard
        || record.ulBufferState != 1 || record.ulValidLength != 0)
        return KZ_E_INVALID_PARAMETER;
    // A size of 0 still gets one byte. An empty vector may have a null data pointer, which would
    // be no usable address and no unique key.
    std::vector<BYTE> block(record.ulBufferSize != 0 ? record.ulBufferSize : 1);
    record.ui64BufferAddress = reinterpret_cast<uintptr_t>(block.data());
    record.ulBufferMode = m_bufferMode.load();
    // The driver's own fields, which the memory must keep as they are.
    std::memset(record.abDriver1, 0xD1, sizeof(record.abDriver1));
    record.ui64Value = 0x1234;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Moving a vector keeps its storage, so the address written to the record before the move
        // stays valid for as long as the entry exists.
        m_blocks.emplace(record.ui64BufferAddress, std::move(block));
    }
    std::memcpy(output, &record, sizeof(record));
    return S_OK;
}

HRESULT CKzqTestDriverManager::FreeAudio(LPVOID input, ULONG inputSize)
{
    ++m_freeCount;
    if (input == nullptr || inputSize != sizeof(SKzAudioSamplesBufferDescription))
        return KZ_E_INVALID_STRUCTURE_SIZE;
    SKzAudioSamplesBufferDescription record;
    std::memcpy(&record, input, sizeof(record));
    std::lock_guard<std::mutex> lock(m_mutex);
    // The address alone identifies the block. erase removes 1 or 0 entries, so an unknown address
    // or a second free gives an error; a match also releases the memory.
    return m_blocks.erase(record.ui64BufferAddress) == 1 ? S_OK : KZ_E_INVALID_PARAMETER;
}

size_t CKzqTestDriverManager::GetLiveOnBoardBuffers()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_blocks.size();
}

size_t CKzqTestDriverManager::GetSynchroObjectCount() { return m_pSoftware->GetSynchroObjectTable()->GetObjectCount(); }

// --- builders ---

SKzCreateAudioSamplesDescription KzqTestDescription(ULONG location, ULONG bufferSize, ULONG channels,
                                                    ULONG bitsPerSample, ULONG validBitsPerSample, ULONG dataType)
{
    SKzCreateAudioSamplesDescription description{};
    description.dwSize = sizeof(description);
    description.ulBufferSize = bufferSize;
    // Any value from 1 to 5 is accepted; tests that need another set it afterwards.
    description.ulPolarity = 1;
    description.ulMemoryLocation = location;
    // The nested format carries a size field of its own, apart from the outer record's.
    description.sFormat.dwSize = sizeof(description.sFormat);
    description.sFormat.ulChannels = channels;
    description.sFormat.ulDataType = dataType;
    description.sFormat.ulSamplesPerSecond = 48000;
    description.sFormat.ulBitsPerSample = bitsPerSample;
    description.sFormat.ulValidBitsPerSample = validBitsPerSample;
    return description;
}

SKzUserAudioSamplesDescription KzqTestUserDescription(void* buffer, ULONG bufferSize, ULONG validLength,
                                                      ULONG channels, ULONG bitsPerSample, ULONG validBitsPerSample,
                                                      ULONG dataType)
{
    SKzUserAudioSamplesDescription description{};
    description.dwSize = sizeof(description);
    description.ui64BufferAddress = reinterpret_cast<uintptr_t>(buffer);
    description.ulValidLength = validLength;
    description.ulBufferSize = bufferSize;
    // Differs from the 1 used for created samples, so a test can tell that the polarity came from
    // the user record.
    description.ulPolarity = 3;
    description.sFormat.dwSize = sizeof(description.sFormat);
    description.sFormat.ulChannels = channels;
    description.sFormat.ulDataType = dataType;
    description.sFormat.ulSamplesPerSecond = 48000;
    description.sFormat.ulBitsPerSample = bitsPerSample;
    description.sFormat.ulValidBitsPerSample = validBitsPerSample;
    return description;
}

// Returns the samples with their creation reference, or null with the reason in result, which must
// not be null because it is read here.
IKzAudioSamples* KzqTestCreateAudioSamples(ULONG kind, const SKzCreateAudioSamplesDescription* description,
                                           IKzqKernelDriverManager* driverManager, HRESULT* result,
                                           IKzQuorEngineExtension* extension)
{
    auto* samples = new CKzqAudioSamples(kind, description, driverManager, extension, result);
    if (FAILED(*result)) {
        // The constructor reports failure through result, so a refused object still exists with
        // its first reference and has to be released.
        samples->NonDelegatingRelease();
        return nullptr;
    }
    return samples;
}

LONG KzqTestReadCount(IKzAVContent* content)
{
    // -1 stands for a failed query, so it cannot be mistaken for a count of zero.
    LONG count = -1;
    return SUCCEEDED(content->GetReadCount(&count)) ? count : -1;
}

LONG KzqTestWriteCount(IKzAVContent* content)
{
    LONG count = -1;
    return SUCCEEDED(content->GetWriteCount(&count)) ? count : -1;
}

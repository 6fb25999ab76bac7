// The download engine's common part: progress tracker, header format, device table, job
// queue and the worker that serves it.
#include "KzkDownloadDevice.h"

#include "KzkMemoryBuffer.h"
#include "KzkString.h"

// ---- Progress ------------------------------------------------------------------------------

void CKzkDownloadProgress::Begin(ULONG phase, LONGLONG total)
{
    // Counts always run from zero in steps of one, so total is the number of Step calls the job
    // expects.
    CKzkLockGuard guard(m_lock);
    m_phase = phase;
    m_start = 0;
    m_current = 0;
    m_step = 1;
    m_total = total;
}

// A step tagged with a phase other than the one begun is dropped. With a total of 4 the count goes
// 1, 2, 3; the fourth step finds 3 + 1 < 4 false, so Percentage stays at 75 until Complete.
void CKzkDownloadProgress::Step(ULONG phase)
{
    CKzkLockGuard guard(m_lock);
    // Steps stop one short of the total: only Complete, which a job calls when it has
    // succeeded, shows 100, so a job that fails late never reads as done.
    if (phase == m_phase && m_current + m_step < m_total)
        m_current += m_step;
}

void CKzkDownloadProgress::Complete()
{
    CKzkLockGuard guard(m_lock);
    m_current = m_total;
}

// Clearing the phase is enough: Percentage tests it first and returns -1, so the old counts are
// not seen, and Begin sets them afresh.
void CKzkDownloadProgress::Reset()
{
    CKzkLockGuard guard(m_lock);
    m_phase = 0;
}

ULONG CKzkDownloadProgress::Phase()
{
    CKzkLockGuard guard(m_lock);
    return m_phase;
}

LONG CKzkDownloadProgress::Percentage()
{
    CKzkLockGuard guard(m_lock);
    if (m_phase == 0)
        return -1;
    // An empty range would divide by zero below, so it reads as 0, even after Complete.
    if (m_total == m_start)
        return 0;
    // Multiplied before dividing, or the integer quotient would be 0 until the end: 3 of 4 gives
    // 300 / 4 = 75.
    LONGLONG percent = (m_current - m_start) * 100 / (m_total - m_start);
    if (percent < 0)
        percent = 0;
    if (percent > 100)
        percent = 100;
    return static_cast<LONG>(percent);
}

// ---- Header --------------------------------------------------------------------------------

namespace {

// Adds the bytes from first to last, both included, modulo 256. A checksum byte is stored as 0x100
// minus the sum of the others, so an intact range sums to 0.
UCHAR SumOf(const UCHAR* bytes, ULONG first, ULONG last)
{
    UCHAR sum = 0;
    for (ULONG i = first; i <= last; ++i)
        sum = static_cast<UCHAR>(sum + bytes[i]);
    return sum;
}

// A character that is no hex digit counts as 0, so decoding a damaged header still gives defined
// numbers.
ULONG HexDigit(UCHAR c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

// A byte that is no digit counts as 0 but keeps its decimal place: "2x24" goes 2, 20, 202, 2024.
ULONG DecimalDigits(const UCHAR* bytes, ULONG count)
{
    ULONG value = 0;
    for (ULONG i = 0; i < count; ++i)
        value = value * 10 + (bytes[i] >= '0' && bytes[i] <= '9' ? bytes[i] - '0' : 0);
    return value;
}

// An image byte, 0 beyond the image.
UCHAR ImageByte(const UCHAR* image, ULONG length, ULONG index)
{
    return image != nullptr && index < length ? image[index] : 0;
}

} // namespace

// Fills record->header for the next write of image. The first checksum covers bytes 0 to 67, the
// second bytes 68 to 254. Bytes 20 and 36 are not set here: they keep what the copy held, or zero
// after the clear, and still count in the first sum.
void KzkBuildDownloadHeader(SKzkDownloadRecord* record, const UCHAR* image, ULONG length, bool secondChecksum)
{
    UCHAR* h = record->header;
    ULONG count = 1;
    // Nothing from an invalid header is carried over, so its count starts again at 1.
    if (record->headerInvalid) {
        RtlZeroMemory(h, kKzkDownloadHeaderLength);
    } else {
        // The count kept in the header copy: raised by every write of this session too.
        count = (static_cast<ULONG>(h[8]) | (static_cast<ULONG>(h[9]) << 8)) + 1;
    }
    h[0] = static_cast<UCHAR>(kKzkDownloadHeaderMagic & 0xFF);
    h[1] = static_cast<UCHAR>(kKzkDownloadHeaderMagic >> 8);
    h[2] = secondChecksum ? 0xFF : 0x44;
    h[3] = 1;
    h[4] = secondChecksum ? 1 : 0;
    const UCHAR b6 = ImageByte(image, length, 6);
    const UCHAR b7 = ImageByte(image, length, 7);
    // Both letters must have the same case: "CG" and "cg" give 1, "Cg" gives 0.
    h[5] = ((b6 == 'C' && b7 == 'G') || (b6 == 'c' && b7 == 'g')) ? 1 : 0;
    h[6] = record->selectCode;
    h[7] = 0;
    // Low byte first, as the decoder reads it: a count of 255 in the copy becomes 256, stored as
    // 0x00, 0x01. Past 65535 the two bytes wrap to 0.
    h[8] = static_cast<UCHAR>(count & 0xFF);
    h[9] = static_cast<UCHAR>((count >> 8) & 0xFF);
    // The date text takes exactly 10 bytes, whatever the record's values.
    char date[40];
    CKzkStringBuffer text(date, sizeof(date));
    // The remainders hold each number to its width, so year 12024 is written as 2024. The decoder
    // relies on these places: year at byte 10, month at 15, day at 18, with dashes at 14 and 17.
    text.Format("%04i-%02i-%02i", static_cast<int>(record->year % 10000), static_cast<int>(record->month % 100),
                static_cast<int>(record->day % 100));
    for (ULONG i = 0; i < 10; ++i)
        h[10 + i] = static_cast<UCHAR>(date[i]);
    RtlZeroMemory(h + 21, 9);
    // Image bytes 0 to 5 land in header bytes 30 to 35. KzkDecodeDownloadHeader later reads its
    // first two version numbers from 31, 32 and 34, 35, that is from image bytes 1, 2 and 4, 5.
    for (ULONG i = 0; i < 4; ++i)
        h[30 + i] = ImageByte(image, length, i);
    h[34] = ImageByte(image, length, 4);
    h[35] = ImageByte(image, length, 5);
    RtlZeroMemory(h + 37, 18);
    char version[16];
    CKzkStringBuffer versionText(version, sizeof(version));
    versionText.Format("%d.%d.%d.%d", 8, 0, 0, 108);
    RtlZeroMemory(h + 55, 11);
    for (ULONG i = 0; i < 10 && version[i] != 0; ++i)
        h[55 + i] = static_cast<UCHAR>(version[i]);
    h[66] = 1;
    h[67] = 0;
    // Must come after bytes 0 to 66 have their final values. A sum of 0x3A gives 0xC6, and 0x3A +
    // 0xC6 is 0 modulo 256; a sum of 0 gives 0x100, which the cast turns into 0.
    h[67] = static_cast<UCHAR>(0x100 - SumOf(h, 0, 66));
    // The decoder takes the third version number from bytes 69 and 70, that is from image bytes 7
    // and 8.
    h[68] = secondChecksum ? ImageByte(image, length, 6) : 0;
    h[69] = secondChecksum ? ImageByte(image, length, 7) : 0;
    h[70] = secondChecksum ? ImageByte(image, length, 8) : 0;
    RtlZeroMemory(h + 71, 183);
    h[254] = 0;
    // Covers bytes 68 to 253, so it has to follow the three image bytes and the clearing above.
    // Without a second checksum the byte stays 0.
    if (secondChecksum)
        h[254] = static_cast<UCHAR>(0x100 - SumOf(h, 68, 253));
    record->writeCount = count;
    // The copy is a valid header now: a further write raises its count.
    record->headerInvalid = 0;
}

// Fills the record from a page that must hold at least kKzkDownloadHeaderLength bytes. The fields
// are filled even when the header is invalid, so callers must go by the result or headerInvalid,
// not by the numbers.
bool KzkDecodeDownloadHeader(SKzkDownloadRecord* record, const UCHAR* page, bool secondChecksum, bool withPartC)
{
    // The raw bytes are kept because KzkBuildDownloadHeader takes the write count from them.
    RtlCopyMemory(record->header, page, kKzkDownloadHeaderLength);
    const UCHAR* h = record->header;
    // The sum includes the checksum byte itself and must be 0. An erased page fails here: 68 bytes
    // of 0xFF sum to 188 modulo 256.
    bool valid = SumOf(h, 0, 67) == 0 && (h[0] | (h[1] << 8)) == kKzkDownloadHeaderMagic;
    if (secondChecksum && SumOf(h, 68, 254) != 0)
        valid = false;
    record->headerInvalid = valid ? 0 : 1;
    record->headerRead = 1;
    // With an image that began "12A.40", bytes 31 and 32 hold '2' and 'A', giving 2 * 16 + 10 =
    // 42, and bytes 34 and 35 hold '4' and '0', giving 64.
    record->versionA = HexDigit(h[31]) * 16 + HexDigit(h[32]);
    record->versionB = HexDigit(h[34]) * 16 + HexDigit(h[35]);
    record->versionC = withPartC ? HexDigit(h[69]) * 16 + HexDigit(h[70]) : 0;
    record->year = DecimalDigits(h + 10, 4);
    record->month = DecimalDigits(h + 15, 2);
    record->day = DecimalDigits(h + 18, 2);
    record->writeCount = static_cast<ULONG>(h[8]) | (static_cast<ULONG>(h[9]) << 8);
    ULONG i = 0;
    // Stops at a zero, at the end of the header or one short of the field, which leaves room for
    // the closing zero whatever the page holds.
    for (; i + 1 < sizeof(record->versionText) && 55 + i < kKzkDownloadHeaderLength && h[55 + i] != 0; ++i)
        record->versionText[i] = static_cast<char>(h[55 + i]);
    record->versionText[i] = 0;
    return valid;
}

// Returns the lowest offset at which one of the patterns stands, or -1. The offset decides before
// the order of the patterns, since all of them are tried at one offset before the next. The signed
// 64-bit result keeps -1 apart from every ULONG offset.
LONGLONG KzkFindImageStart(const UCHAR* image, ULONG length, const UCHAR (*patterns)[8], ULONG patternCount)
{
    // A length under 8 also has to stop here because length - 7 is unsigned and would wrap in the
    // loop bound. A length of 8 leaves just offset 0 to try.
    if (image == nullptr || length < 8)
        return -1;
    for (ULONG i = 0; i < length - 7; ++i) {
        for (ULONG p = 0; p < patternCount; ++p) {
            // RtlCompareMemory returns the number of equal bytes, so 8 means a full match, unlike
            // memcmp with its 0.
            if (RtlCompareMemory(image + i, patterns[p], 8) == 8)
                return i;
        }
    }
    return -1;
}

bool KzkDownloadPageErased(const UCHAR* page)
{
    for (ULONG i = 0; i < kKzkDownloadPageLength; ++i) {
        if (page[i] != 0xFF)
            return false;
    }
    return true;
}

void KzkDownloadPause(ULONG microseconds)
{
    // A thread may sleep only below DISPATCH_LEVEL; at or above it the processor is kept spinning
    // instead, so long pauses there are costly.
    if (KeGetCurrentIrql() < DISPATCH_LEVEL) {
        LARGE_INTEGER interval;
        // Negative means relative to now, in units of 100 ns: 50 microseconds become -500. The
        // sleep may last longer than asked, as it depends on the system timer.
        interval.QuadPart = -static_cast<LONGLONG>(microseconds) * 10;
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    } else {
        KeStallExecutionProcessor(microseconds);
    }
}

// ---- Engine --------------------------------------------------------------------------------

CKzkDownloadDevice::CKzkDownloadDevice(CKzkDebugManager* manager, const char* sectionName)
    : m_debug(manager, "Dld"), m_engineDebug(manager, sectionName), m_linkLock(keKzkLockMutex),
      m_deviceLock(keKzkLockMutex), m_jobLock(keKzkLockMutex), m_devices(KzkNonPagedAllocator()),
      m_jobs(KzkNonPagedAllocator()), m_jobEvent(true)
{
    // The worker runs from here on and waits on m_jobEvent until a job is queued. If it cannot
    // start, the object stays usable for queries, but Queue refuses every job.
    m_started = m_worker.Start(this);
    if (!m_started)
        m_engineDebug.Print(1, "the download worker cannot be started");
}

CKzkDownloadDevice::~CKzkDownloadDevice()
{
    // The worker has to be gone before the lists are emptied, since this is done without their
    // locks.
    StopWorker();
    // Jobs that never ran still own their buffers; a job without one holds null, which delete
    // accepts.
    for (auto* node = m_jobs.Head(); node != nullptr; node = node->next)
        delete node->payload.buffer;
    m_jobs.RemoveAll();
    // Records come from KzkAllocatePool in AddDevice, so they go back to the pool and are not
    // deleted.
    for (auto* node = m_devices.Head(); node != nullptr; node = node->next)
        KzkFreePool(node->payload);
    m_devices.RemoveAll();
}

// Ends the worker and waits for it; a job already running is finished first. A second call, or one
// after a failed start, does nothing.
void CKzkDownloadDevice::StopWorker()
{
    if (!m_started)
        return;
    // The flag is set before the event, so the worker finds it when it wakes and does not go back
    // to waiting.
    InterlockedExchange(&m_stop, 1);
    m_jobEvent.Set();
    m_worker.Wait();
    m_started = false;
}

void CKzkDownloadDevice::Run()
{
    while (m_stop == 0) {
        m_state = keKzkDownloadIdle;
        m_currentIdentifier = 0;
        // Several jobs may be queued before the worker wakes, so one wake-up serves the list until
        // it is empty.
        m_jobEvent.Wait();
        m_progress.Reset();
        for (;;) {
            SKzkDownloadJob job;
            {
                // The job leaves the list before any work: queueing never waits for it.
                CKzkLockGuard guard(m_jobLock);
                // A stop is noticed between jobs; what is still queued is left for the destructor
                // to free.
                if (m_stop != 0 || m_jobs.Count() == 0)
                    break;
                // Copied out before its node is removed; from here on the worker owns the buffer
                // and deletes it after Serve.
                job = m_jobs.Head()->payload;
                m_jobs.Remove(m_jobs.Head());
                m_progress.Reset();
                m_currentIdentifier = job.identifier;
                // Raised under the same lock that took the job off the list, so IsBusy never finds
                // the list empty and the flag clear while a job is about to run.
                InterlockedExchange(&m_running, 1);
            }
            Serve(job);
            delete job.buffer;
            CKzkLockGuard guard(m_jobLock);
            // A job queued meanwhile keeps the last progress at -1 until it has run. With
            // none left the engine reads idle before it stops counting as busy, so a caller
            // that sees it not busy never sees the finished job's state.
            if (m_jobs.Count() == 0) {
                m_lastProgress = m_progress.Percentage();
                m_state = keKzkDownloadIdle;
            }
            InterlockedExchange(&m_running, 0);
        }
    }
    m_state = keKzkDownloadIdle;
    m_currentIdentifier = 0;
}

// Runs one job on a copy of its device record, so the device lock is not held during slow work and
// queries can go on. Afterwards the fields a job may change are written back.
void CKzkDownloadDevice::Serve(const SKzkDownloadJob& job)
{
    // The pointer is used again after the lock is dropped, so records must stay allocated while
    // the worker runs; the destructor frees them only after StopWorker.
    SKzkDownloadRecord* record = FindDevice(job.identifier);
    SKzkDownloadRecord copy;
    if (record != nullptr) {
        CKzkLockGuard guard(m_deviceLock);
        copy = *record;
    }
    SKzkDownloadRecord* device = record != nullptr ? &copy : nullptr;
    bool done = true;
    {
        // Keeps Select and ReadHeadersOnce off the link for the whole job. It is released before
        // the device lock is taken again below.
        CKzkLockGuard link(m_linkLock);
        switch (job.kind) {
        case keKzkJobErase:
            m_state = keKzkDownloadErasing;
            // An identifier without a record makes the job a no-op that counts as done, so no
            // failure is printed.
            done = device == nullptr || EraseJob(device);
            break;
        case keKzkJobWrite: {
            m_state = keKzkDownloadWriting;
            auto* image =
                job.buffer != nullptr ? static_cast<const UCHAR*>(job.buffer->GetSystemAddress()) : nullptr;
            done = device == nullptr || WriteJob(device, image, job.length);
            break;
        }
        case keKzkJobRead: {
            m_state = keKzkDownloadReading;
            auto* buffer = job.buffer != nullptr ? static_cast<UCHAR*>(job.buffer->GetSystemAddress()) : nullptr;
            done = device == nullptr || buffer == nullptr || ReadJob(device, buffer, job.length);
            break;
        }
        case keKzkJobComplete:
            m_state = keKzkDownloadWriting;
            // Needs no record, so it runs whatever the identifier.
            CompleteJob();
            break;
        default:
            break;
        }
    }
    if (!done)
        m_engineDebug.Print(1, "job %lu of device %lu failed", static_cast<unsigned long>(job.kind),
                            static_cast<unsigned long>(job.identifier));
    if (record != nullptr) {
        // What a job changes of its record; the updater's date and version stay.
        CKzkLockGuard guard(m_deviceLock);
        RtlCopyMemory(record->header, copy.header, sizeof(copy.header));
        record->headerInvalid = copy.headerInvalid;
        record->writeCount = copy.writeCount;
        record->lastOperation = copy.lastOperation;
    }
}

bool CKzkDownloadDevice::Matches(ULONG jobIdentifier, ULONG deviceIdentifier)
{
    return jobIdentifier == deviceIdentifier;
}

// With duplicate identifiers the first record added is found; AddDevice does not check for them.
SKzkDownloadRecord* CKzkDownloadDevice::FindDevice(ULONG identifier)
{
    CKzkLockGuard guard(m_deviceLock);
    for (auto* node = m_devices.Head(); node != nullptr; node = node->next) {
        if (Matches(identifier, node->payload->identifier))
            return node->payload;
    }
    return nullptr;
}

void CKzkDownloadDevice::StoreRecord(SKzkDownloadRecord* record, const SKzkDownloadRecord& value)
{
    CKzkLockGuard guard(m_deviceLock);
    *record = value;
}

bool CKzkDownloadDevice::IsBusy()
{
    CKzkLockGuard guard(m_jobLock);
    return m_jobs.Count() != 0 || m_running != 0;
}

// Copies the record under the lock, so the caller gets a consistent one. An index past the end
// returns false and leaves copy untouched.
bool CKzkDownloadDevice::RecordAt(ULONG index, SKzkDownloadRecord* copy)
{
    CKzkLockGuard guard(m_deviceLock);
    ULONG i = 0;
    for (auto* node = m_devices.Head(); node != nullptr; node = node->next, ++i) {
        if (i == index) {
            *copy = *node->payload;
            return true;
        }
    }
    return false;
}

NTSTATUS CKzkDownloadDevice::InitWithConfigSpace(PDEVICE_OBJECT, ULONG, ULONG, ULONG)
{
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS CKzkDownloadDevice::InitWithRegisters(CKzkRegister*, CKzkRegister*, CKzkRegister*, ULONG)
{
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS CKzkDownloadDevice::AddDevice(ULONG identifier, const char* name, const char* label, UCHAR selectCode)
{
    auto* record = static_cast<SKzkDownloadRecord*>(KzkAllocatePool(sizeof(SKzkDownloadRecord)));
    if (record == nullptr)
        return STATUS_UNSUCCESSFUL;
    // The copies below stop one short of each field, so this zero fill ends both texts, also when
    // a long one is cut or a null one is skipped.
    RtlZeroMemory(record, sizeof(*record));
    record->identifier = identifier;
    for (ULONG i = 0; name != nullptr && name[i] != 0 && i + 1 < kKzkDownloadNameLength; ++i)
        record->name[i] = name[i];
    for (ULONG i = 0; label != nullptr && label[i] != 0 && i + 1 < kKzkDownloadLabelLength; ++i)
        record->label[i] = label[i];
    record->lastOperation = kKzkDownloadMarkWritten;
    record->selectCode = selectCode;
    // Taken over as they are now: the members must be set before the device is added.
    record->cpldMajor = m_cpldMajor;
    record->cpldMinor = m_cpldMinor;
    record->cpldThird = m_cpldThird;
    record->configSpaceAccess = ConfigSpaceFlag();
    CKzkLockGuard guard(m_deviceLock);
    // On failure the list holds no pointer to the record, so it is freed here.
    if (!m_devices.Append(record)) {
        KzkFreePool(record);
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

// Reads the header of each device on the first query that needs it. The link lock is taken before
// the device lock, so callers must not hold the device lock when they call this.
void CKzkDownloadDevice::ReadHeadersOnce()
{
    {
        // Once the headers are read, queries return here without waiting for a running job to
        // release the link.
        CKzkLockGuard guard(m_deviceLock);
        if (m_devicesRead)
            return;
    }
    // The link is the worker's too: a running job finishes first. The device lock is not
    // held meanwhile, so the tables stay readable.
    CKzkLockGuard link(m_linkLock);
    for (ULONG index = 0;; ++index) {
        SKzkDownloadRecord* record = nullptr;
        SKzkDownloadRecord copy;
        {
            CKzkLockGuard guard(m_deviceLock);
            // Checked again because another caller may have read everything while this one waited
            // for the link.
            if (m_devicesRead)
                return;
            ULONG i = 0;
            // The node is looked up anew for each index, since the device lock is dropped while
            // the page is read.
            for (auto* node = m_devices.Head(); node != nullptr; node = node->next, ++i) {
                if (i == index) {
                    record = node->payload;
                    copy = *record;
                    break;
                }
            }
        }
        if (record == nullptr)
            break;
        copy.headerInvalid = 0;
        copy.headerRead = 0;
        RtlZeroMemory(copy.header, sizeof(copy.header));
        UCHAR page[kKzkDownloadPageLength];
        // A header that cannot be read counts as invalid: the next write makes a fresh one.
        if (ReadHeaderPage(&copy, page))
            KzkDecodeDownloadHeader(&copy, page, SecondChecksum(), DecodesPartC());
        else
            copy.headerInvalid = 1;
        StoreRecord(record, copy);
    }
    CKzkLockGuard guard(m_deviceLock);
    // Set even when a header could not be read, so it is not tried again; devices have to be added
    // before the first query for this pass to cover them.
    m_devicesRead = true;
}

// The label buffer must hold kKzkDownloadLabelLength bytes: the whole field is copied, not just
// the text.
NTSTATUS CKzkDownloadDevice::GetFirstDeviceLabel(char* label)
{
    ReadHeadersOnce();
    CKzkLockGuard guard(m_deviceLock);
    if (label == nullptr || m_devices.Count() == 0)
        return STATUS_UNSUCCESSFUL;
    RtlCopyMemory(label, m_devices.Head()->payload->label, kKzkDownloadLabelLength);
    return STATUS_SUCCESS;
}

NTSTATUS CKzkDownloadDevice::GetFirstDeviceExtra(UCHAR* extra)
{
    ReadHeadersOnce();
    CKzkLockGuard guard(m_deviceLock);
    if (extra == nullptr || m_devices.Count() == 0)
        return STATUS_UNSUCCESSFUL;
    RtlCopyMemory(extra, m_devices.Head()->payload->extra, kKzkDownloadExtraLength);
    return STATUS_SUCCESS;
}

NTSTATUS CKzkDownloadDevice::GetDeviceCount(ULONG* count)
{
    if (count == nullptr)
        return STATUS_UNSUCCESSFUL;
    // The count needs no header, so unlike the other queries this one does not wait for the link.
    CKzkLockGuard guard(m_deviceLock);
    *count = m_devices.Count();
    return STATUS_SUCCESS;
}

NTSTATUS CKzkDownloadDevice::GetDeviceRecord(ULONG index, UCHAR* record)
{
    ReadHeadersOnce();
    SKzkDownloadRecord copy;
    if (record == nullptr || !RecordAt(index, &copy))
        return STATUS_UNSUCCESSFUL;
    // Only the leading part of the structure goes out, so the order and size of its first fields
    // are part of the interface.
    RtlCopyMemory(record, &copy, kKzkDownloadRecordPublicLength);
    return STATUS_SUCCESS;
}

NTSTATUS CKzkDownloadDevice::SetDeviceInfo(ULONG index, const SKzkDownloadRecord* info)
{
    // The first read stores whole records and would overwrite the values set below, so it has to
    // come before them.
    ReadHeadersOnce();
    if (info == nullptr)
        return STATUS_UNSUCCESSFUL;
    CKzkLockGuard guard(m_deviceLock);
    ULONG i = 0;
    for (auto* node = m_devices.Head(); node != nullptr; node = node->next, ++i) {
        if (i != index)
            continue;
        SKzkDownloadRecord* record = node->payload;
        // The index and the identifier must name the same device, or nothing is changed.
        if (record->identifier != info->identifier)
            return STATUS_UNSUCCESSFUL;
        // The next write puts this date into the header. A job already running works on its own
        // copy and does not see it.
        record->day = info->day;
        record->month = info->month;
        record->year = info->year;
        record->versionA = info->versionA;
        record->versionB = info->versionB;
        record->versionC = info->versionC;
        return STATUS_SUCCESS;
    }
    return STATUS_UNSUCCESSFUL;
}

// Takes over buffer in every case: it is deleted here on failure and by the worker, or the
// destructor, after success. Success means only that the job is queued.
NTSTATUS CKzkDownloadDevice::Queue(ULONG kind, ULONG identifier, CKzkMemoryBuffer* buffer, ULONG length)
{
    SKzkDownloadJob job{kind, identifier, buffer, length};
    {
        CKzkLockGuard guard(m_jobLock);
        if (!m_started || !m_jobs.Append(job)) {
            delete buffer;
            return STATUS_UNSUCCESSFUL;
        }
        // Set under the job lock, so the worker, finishing an earlier job, either sees the new job
        // or has already stored its progress, which this replaces.
        m_lastProgress = -1;
    }
    m_jobEvent.Set();
    return STATUS_SUCCESS;
}

NTSTATUS CKzkDownloadDevice::QueueTransfer(ULONG kind, const SKzkDownloadRequest* request)
{
    if (request == nullptr || request->buffer == 0 || request->length == 0)
        return STATUS_UNSUCCESSFUL;
    // The updater's buffer is probed as user memory, whoever passes it on.
    auto* buffer = new CKzkUserBuffer(reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(request->buffer)),
                                      request->length, UserMode);
    if (buffer == nullptr)
        return STATUS_UNSUCCESSFUL;
    // Tested in the caller's thread, because a user address has meaning only in the caller's
    // process; an unusable buffer is refused before a job exists.
    if (buffer->GetSystemAddress() == nullptr) {
        delete buffer;
        return STATUS_UNSUCCESSFUL;
    }
    // Queue owns the buffer from here, so it must not be deleted again if this fails.
    return Queue(kind, request->identifier, buffer, request->length);
}

NTSTATUS CKzkDownloadDevice::QueueErase(const ULONG* identifier)
{
    return identifier == nullptr ? STATUS_UNSUCCESSFUL : Queue(keKzkJobErase, *identifier, nullptr, 0);
}

NTSTATUS CKzkDownloadDevice::QueueWrite(const SKzkDownloadRequest* request)
{
    return QueueTransfer(keKzkJobWrite, request);
}

NTSTATUS CKzkDownloadDevice::QueueRead(const SKzkDownloadRequest* request)
{
    return QueueTransfer(keKzkJobRead, request);
}

// The identifier selects no device for the work itself; it lets GetState and GetProgress report on
// the job.
NTSTATUS CKzkDownloadDevice::QueueComplete(const ULONG* identifier)
{
    return identifier == nullptr ? STATUS_UNSUCCESSFUL : Queue(keKzkJobComplete, *identifier, nullptr, 0);
}

NTSTATUS CKzkDownloadDevice::GetState(const ULONG* identifier, ULONG* state)
{
    if (identifier == nullptr || state == nullptr)
        return STATUS_UNSUCCESSFUL;
    *state = *identifier == m_currentIdentifier ? m_state : static_cast<ULONG>(keKzkDownloadIdle);
    return STATUS_SUCCESS;
}

// The device being served gets the live value, any other the last one stored: -1 while jobs are
// waiting, then the final percentage of the last job, such as 100 after Complete.
NTSTATUS CKzkDownloadDevice::GetProgress(const ULONG* identifier, LONG* progress)
{
    if (identifier == nullptr || progress == nullptr)
        return STATUS_UNSUCCESSFUL;
    *progress = *identifier == m_currentIdentifier ? m_progress.Percentage() : m_lastProgress;
    return STATUS_SUCCESS;
}

NTSTATUS CKzkDownloadDevice::Select(const ULONG* selector)
{
    if (selector == nullptr || (*selector != kKzkSelectOn && *selector != kKzkSelectOff))
        return STATUS_UNSUCCESSFUL;
    // Waits for a running job, so the select line does not change in the middle of its transfer.
    CKzkLockGuard link(m_linkLock);
    SetSelectLine(*selector == kKzkSelectOn);
    return STATUS_SUCCESS;
}

NTSTATUS CKzkDownloadDevice::DispatchOperation(ULONG operation, PVOID input, ULONG inputLength, PVOID output,
                                               ULONG outputLength)
{
    // A size of 0 means that side is not used; otherwise the pointer must be set and the length at
    // least that size.
    auto needs = [&](ULONG in, ULONG out) {
        return (in == 0 || (input != nullptr && inputLength >= in)) &&
               (out == 0 || (output != nullptr && outputLength >= out));
    };
    switch (operation) {
    case 4:
        return needs(0, kKzkDownloadLabelLength) ? GetFirstDeviceLabel(static_cast<char*>(output))
                                                 : STATUS_INVALID_PARAMETER;
    case 5:
        return needs(0, kKzkDownloadExtraLength) ? GetFirstDeviceExtra(static_cast<UCHAR*>(output))
                                                 : STATUS_INVALID_PARAMETER;
    case 6:
        return needs(0, sizeof(ULONG)) ? GetDeviceCount(static_cast<ULONG*>(output)) : STATUS_INVALID_PARAMETER;
    case 7: {
        if (!needs(sizeof(ULONG), kKzkDownloadRecordPublicLength))
            return STATUS_INVALID_PARAMETER;
        // The value is taken out before anything is written, so input and output may be the same
        // memory.
        ULONG index = *static_cast<const ULONG*>(input);
        return GetDeviceRecord(index, static_cast<UCHAR*>(output));
    }
    // Operations 9 to 12 return once the job is queued; its course is followed with 13 and 14.
    case 9:
        return needs(sizeof(ULONG), 0) ? QueueErase(static_cast<const ULONG*>(input)) : STATUS_INVALID_PARAMETER;
    case 10:
    case 11: {
        if (!needs(sizeof(SKzkDownloadRequest), 0))
            return STATUS_INVALID_PARAMETER;
        SKzkDownloadRequest request;
        // Works on a local copy, so the values checked are the ones used.
        RtlCopyMemory(&request, input, sizeof(request));
        return operation == 10 ? QueueWrite(&request) : QueueRead(&request);
    }
    case 12:
        return needs(sizeof(ULONG), 0) ? QueueComplete(static_cast<const ULONG*>(input)) : STATUS_INVALID_PARAMETER;
    case 13: {
        if (!needs(sizeof(ULONG), sizeof(ULONG)))
            return STATUS_INVALID_PARAMETER;
        ULONG identifier = *static_cast<const ULONG*>(input);
        return GetState(&identifier, static_cast<ULONG*>(output));
    }
    case 14: {
        if (!needs(sizeof(ULONG), sizeof(LONG)))
            return STATUS_INVALID_PARAMETER;
        ULONG identifier = *static_cast<const ULONG*>(input);
        return GetProgress(&identifier, static_cast<LONG*>(output));
    }
    case 15:
        return needs(sizeof(ULONG), 0) ? Select(static_cast<const ULONG*>(input)) : STATUS_INVALID_PARAMETER;
    default:
        // Unknown numbers get their own status, apart from the invalid parameter of a short buffer
        // and the plain failure of a handler.
        return STATUS_NOT_SUPPORTED;
    }
}

// The firmware download engine: the table of a board's programmable configuration memories,
// a queue of jobs (erase, write, read, complete) that one worker thread serves in order, and
// the progress tracker the updater program polls. CKzkBoardCpld reaches the memories through
// the board CPLD's byte-wide handshake link; the serial-flash engine (KzkFlashSpi.h) shares
// the engine, the device record and the header format.
//
// Control codes only queue jobs or read the tables; all traffic with the memories runs in
// the worker. The worker takes a job off the list and releases the list lock before it
// works, so queueing, state and progress never wait for a running erase; every wait on the
// hardware is bounded and sleeps while the caller may sleep.
#pragma once

#include <wdm.h>

#include <cstddef>

#include "KzkDebug.h"
#include "KzkEvent.h"
#include "KzkList.h"
#include "KzkLock.h"
#include "KzkThread.h"

class CKzkMemoryBuffer;
class CKzkRegister;

constexpr ULONG kKzkDownloadNameLength = 64;
constexpr ULONG kKzkDownloadLabelLength = 128;
constexpr ULONG kKzkDownloadExtraLength = 64;
constexpr ULONG kKzkDownloadHeaderLength = 255;
constexpr ULONG kKzkDownloadPageLength = 256;
// What GetDeviceRecord hands out of a record.
constexpr ULONG kKzkDownloadRecordPublicLength = 176;
constexpr USHORT kKzkDownloadHeaderMagic = 0xFC1D;
// The last operation mark after a write (and initially).
constexpr UCHAR kKzkDownloadMarkWritten = 255;

// One registered device.
#pragma pack(push, 1)
struct SKzkDownloadRecord {
    ULONG identifier; // the board model number
    char name[kKzkDownloadNameLength];
    ULONG versionA;
    ULONG versionB;
    ULONG versionC;
    ULONG day;
    ULONG month;
    ULONG year;
    ULONG writeCount;
    char versionText[64];
    ULONG cpldMajor;
    ULONG cpldMinor;
    ULONG cpldThird;
    ULONG configSpaceAccess;
    UCHAR extra[kKzkDownloadExtraLength];
    char label[kKzkDownloadLabelLength];
    UCHAR header[kKzkDownloadHeaderLength];
    UCHAR headerInvalid;
    UCHAR headerRead;
    UCHAR lastOperation;
    UCHAR selectCode;
    UCHAR unused;
};
#pragma pack(pop)
static_assert(sizeof(SKzkDownloadRecord) == 628, "device record");
static_assert(offsetof(SKzkDownloadRecord, versionText) == 96, "device record");
static_assert(offsetof(SKzkDownloadRecord, extra) == kKzkDownloadRecordPublicLength, "device record");
static_assert(offsetof(SKzkDownloadRecord, label) == 240, "device record");
static_assert(offsetof(SKzkDownloadRecord, header) == 368, "device record");
static_assert(offsetof(SKzkDownloadRecord, headerInvalid) == 623, "device record");
static_assert(offsetof(SKzkDownloadRecord, selectCode) == 626, "device record");

// The request of QueueWrite and QueueRead.
struct SKzkDownloadRequest {
    ULONG identifier;
    ULONG unused;
    ULONGLONG buffer; // the caller's address
    ULONG length;
    ULONG unused2;
};
static_assert(sizeof(SKzkDownloadRequest) == 24, "download request");
static_assert(offsetof(SKzkDownloadRequest, buffer) == 8, "download request");
static_assert(offsetof(SKzkDownloadRequest, length) == 16, "download request");

enum EKzkDownloadJobKind : ULONG {
    keKzkJobErase = 1,
    keKzkJobWrite = 2,
    keKzkJobRead = 3,
    keKzkJobComplete = 4,
};

enum EKzkDownloadState : ULONG {
    keKzkDownloadIdle = 1,
    keKzkDownloadErasing = 2,
    keKzkDownloadReading = 3,
    keKzkDownloadWriting = 4,
};

// Selector values of Select.
constexpr ULONG kKzkSelectOn = 2;
constexpr ULONG kKzkSelectOff = 1;

struct SKzkDownloadJob {
    ULONG kind;
    ULONG identifier;
    CKzkMemoryBuffer* buffer; // a caller's buffer (kind 1), or null
    ULONG length;
};

// Progress of the running job, by phase (1 complete, 2 pages, 3 erase polls). Steps never
// reach the total; Complete does.
class CKzkDownloadProgress {
public:
    CKzkDownloadProgress() : m_lock(keKzkLockMutex) {}
    void Begin(ULONG phase, LONGLONG total);
    void Step(ULONG phase);
    void Complete();
    void Reset();
    // -1 in phase 0, else the part done in percent, bounded to 0 to 100.
    LONG Percentage();
    ULONG Phase();

private:
    CKzkLock m_lock;
    ULONG m_phase = 0;
    LONGLONG m_start = 0;
    LONGLONG m_total = 0;
    LONGLONG m_step = 0;
    LONGLONG m_current = 0;
};

// The header of a device (its last page). The builder fills the record's header copy for an
// image (fresh when the record's header is invalid, else with the write count raised).
void KzkBuildDownloadHeader(SKzkDownloadRecord* record, const UCHAR* image, ULONG length, bool secondChecksum);
// Checks a header page (magic, checksum 1, checksum 2 when used) and decodes it into the
// record: header copy, flags, version parts (C only when asked), date, write count and text.
// The header-invalid flag tells the result, which is also returned (true: valid).
bool KzkDecodeDownloadHeader(SKzkDownloadRecord* record, const UCHAR* page, bool secondChecksum, bool withPartC);
// The first offset below length - 7 that holds one of the 8-byte patterns; -1 for none.
LONGLONG KzkFindImageStart(const UCHAR* image, ULONG length, const UCHAR (*patterns)[8], ULONG patternCount);
// A wait of the hardware: sleeps below DISPATCH_LEVEL, stalls at or above it.
void KzkDownloadPause(ULONG microseconds);
// Whether a page read from a device is erased (every byte 0xFF).
bool KzkDownloadPageErased(const UCHAR* page);

// The engine: device table, job queue with its worker, progress. The slots are those the
// bus's firmware codes call.
class CKzkDownloadDevice : public CKzkPoolObject, private CKzkRunnable {
public:
    // The worker starts with the engine; sectionName is the engine's own debug section.
    CKzkDownloadDevice(CKzkDebugManager* manager, const char* sectionName);
    // Stops the worker, frees the pending jobs (with their buffers) and the records.
    ~CKzkDownloadDevice() override;
    CKzkDownloadDevice(const CKzkDownloadDevice&) = delete;
    CKzkDownloadDevice& operator=(const CKzkDownloadDevice&) = delete;

    // Slot 1: (bus device, version offset, link offset, link kind); STATUS_UNSUCCESSFUL here.
    virtual NTSTATUS InitWithConfigSpace(PDEVICE_OBJECT busDevice, ULONG versionOffset, ULONG linkOffset,
                                         ULONG linkKind);
    // Slot 2: (version, link and third register, link kind); STATUS_UNSUCCESSFUL here.
    virtual NTSTATUS InitWithRegisters(CKzkRegister* version, CKzkRegister* link, CKzkRegister* third,
                                       ULONG linkKind);
    // Slot 3: a zeroed record with the identifier, name, label, select code, mark 255 and
    // the engine's version fields; STATUS_UNSUCCESSFUL when it cannot be made or listed.
    virtual NTSTATUS AddDevice(ULONG identifier, const char* name, const char* label, UCHAR selectCode);
    // Slots 4-5: the first device's label (128 bytes) and extra bytes (64 bytes).
    virtual NTSTATUS GetFirstDeviceLabel(char* label);
    virtual NTSTATUS GetFirstDeviceExtra(UCHAR* extra);
    // Slot 6.
    virtual NTSTATUS GetDeviceCount(ULONG* count);
    // Slot 7: the first 176 bytes of the indexed record; STATUS_UNSUCCESSFUL (nothing copied)
    // for an index out of range or a null buffer.
    virtual NTSTATUS GetDeviceRecord(ULONG index, UCHAR* record);
    // Slot 8: date and version parts into the indexed record when the identifiers match.
    virtual NTSTATUS SetDeviceInfo(ULONG index, const SKzkDownloadRecord* record);
    // Slots 9-12.
    virtual NTSTATUS QueueErase(const ULONG* identifier);
    virtual NTSTATUS QueueWrite(const SKzkDownloadRequest* request);
    virtual NTSTATUS QueueRead(const SKzkDownloadRequest* request);
    virtual NTSTATUS QueueComplete(const ULONG* identifier);
    // Slot 13: the state when the identifier is the current job's, else idle.
    virtual NTSTATUS GetState(const ULONG* identifier, ULONG* state);
    // Slot 14: the tracker's percentage for the current job, else the last progress.
    virtual NTSTATUS GetProgress(const ULONG* identifier, LONG* progress);
    // Slot 15: 2 sets the select line, 1 clears it; other values STATUS_UNSUCCESSFUL.
    virtual NTSTATUS Select(const ULONG* selector);
    // Slots 16-17.
    virtual NTSTATUS ReadLinkStatus(UCHAR* status) = 0;
    virtual void SetSelectLine(bool on) = 0;

    // Serves one firmware code of the bus (its update-service operation) from the request's
    // buffers; STATUS_INVALID_PARAMETER for buffers too small, STATUS_NOT_SUPPORTED for an
    // operation without a code.
    NTSTATUS DispatchOperation(ULONG operation, PVOID input, ULONG inputLength, PVOID output, ULONG outputLength);

    ULONG SelectorState() const { return m_selector; }
    ULONG CurrentIdentifier() const { return m_currentIdentifier; }
    // A copy of the indexed record; false when there is none.
    bool RecordAt(ULONG index, SKzkDownloadRecord* copy);
    // Whether a job is waiting or running.
    bool IsBusy();

protected:
    // Job work, in the worker with the link lock held; the record is the job's device.
    virtual bool EraseJob(SKzkDownloadRecord* record) = 0;
    virtual bool WriteJob(SKzkDownloadRecord* record, const UCHAR* image, ULONG length) = 0;
    virtual bool ReadJob(SKzkDownloadRecord* record, UCHAR* buffer, ULONG length) = 0;
    virtual void CompleteJob() = 0;
    // The header page of a device into the page given (256 bytes); false when it cannot be
    // read. Runs with the link lock held.
    virtual bool ReadHeaderPage(SKzkDownloadRecord* record, UCHAR* page) = 0;
    // Whether a job's identifier names the device.
    virtual bool Matches(ULONG jobIdentifier, ULONG deviceIdentifier);
    // Decoding of a header page read for a device.
    virtual bool SecondChecksum() const { return m_secondChecksum; }
    virtual bool DecodesPartC() const { return m_secondChecksum; }
    // The version fields AddDevice copies into a record.
    virtual ULONG ConfigSpaceFlag() const { return 0; }

    // Reads every device's header once (the first call of slots 4, 5, 7 and 8).
    void ReadHeadersOnce();
    // Under the device lock: copies of what the worker writes back into a record.
    void StoreRecord(SKzkDownloadRecord* record, const SKzkDownloadRecord& value);
    void SetLastProgress(LONG value) { m_lastProgress = value; }
    // The write of both engines once the device is reached: the record's header built and
    // sent as a page of its own (a failure marks the header invalid, since what the device
    // holds is then unknown), then the image from its first start pattern, at most limit
    // bytes, in pages filled up with 0xFF, each a step of phase 2 of the progress.
    // sendHeader(page) and sendImage(offset from the image start, page) send a page; false
    // from either ends the write.
    template <typename SendHeader, typename SendImage>
    bool WriteHeaderAndImage(SKzkDownloadRecord* record, const UCHAR* image, ULONG length,
                             const UCHAR (*starts)[8], ULONG startCount, ULONG limit, SendHeader&& sendHeader,
                             SendImage&& sendImage)
    {
        KzkBuildDownloadHeader(record, image, length, m_secondChecksum);
        UCHAR page[kKzkDownloadPageLength];
        RtlCopyMemory(page, record->header, kKzkDownloadHeaderLength);
        page[kKzkDownloadHeaderLength] = 0;
        if (!sendHeader(page)) {
            record->headerInvalid = 1;
            return false;
        }
        const LONGLONG start = KzkFindImageStart(image, length, starts, startCount);
        if (start < 0) {
            m_engineDebug.Print(1, "no image start in %lu bytes", static_cast<unsigned long>(length));
            return false;
        }
        const ULONG bytes = length - static_cast<ULONG>(start);
        if (bytes > limit) {
            m_engineDebug.Print(1, "an image of %lu bytes does not fit", static_cast<unsigned long>(bytes));
            return false;
        }
        const ULONG pages = (bytes + kKzkDownloadPageLength - 1) / kKzkDownloadPageLength;
        m_progress.Begin(2, pages);
        SetLastProgress(0);
        for (ULONG p = 0; p < pages; ++p) {
            const ULONG offset = p * kKzkDownloadPageLength;
            const ULONG chunk = bytes - offset < kKzkDownloadPageLength ? bytes - offset : kKzkDownloadPageLength;
            RtlFillMemory(page, sizeof(page), 0xFF);
            RtlCopyMemory(page, image + start + offset, chunk);
            if (!sendImage(offset, page))
                return false;
            m_progress.Step(2);
        }
        m_progress.Complete();
        record->lastOperation = kKzkDownloadMarkWritten;
        return true;
    }
    // The read of both engines once the device is reached: the pages from offset 0, below
    // limit, into the buffer, each a step of phase 2 of the progress, up to the first erased
    // page, which ends the read well. A failed page read, a page past the buffer's length or
    // reaching the limit fails it. readPage(offset, page) reads one page.
    template <typename ReadPage>
    bool ReadImagePages(SKzkDownloadRecord* record, UCHAR* buffer, ULONG length, ULONGLONG limit,
                        ReadPage&& readPage)
    {
        m_progress.Begin(2, length / kKzkDownloadPageLength + 1);
        SetLastProgress(0);
        UCHAR page[kKzkDownloadPageLength];
        for (ULONGLONG offset = 0; offset < limit; offset += kKzkDownloadPageLength) {
            if (!readPage(static_cast<ULONG>(offset), page))
                return false;
            m_progress.Step(2);
            if (KzkDownloadPageErased(page)) {
                m_progress.Complete();
                record->lastOperation = record->selectCode;
                return true;
            }
            if (offset + kKzkDownloadPageLength > length)
                return false;
            RtlCopyMemory(buffer + offset, page, kKzkDownloadPageLength);
        }
        return false;
    }
    // The engine is going: long waits give up.
    bool Stopping() const { return m_stop != 0; }
    // Stops the worker and waits for it; every engine's destructor calls it first, since the
    // worker runs the engine's own job work.
    void StopWorker();

    CKzkKernelDebugSection m_debug;
    CKzkKernelDebugSection m_engineDebug;
    CKzkDownloadProgress m_progress;
    // Serialises all traffic with the memories: jobs, header reading, opening and closing.
    CKzkLock m_linkLock;
    CKzkLock m_deviceLock;
    CKzkLock m_jobLock;
    volatile LONG m_lastProgress = -1;
    volatile ULONG m_selector = 0;
    volatile ULONG m_state = keKzkDownloadIdle;
    volatile ULONG m_currentIdentifier = 0;
    ULONG m_cpldMajor = 0;
    ULONG m_cpldMinor = 0;
    ULONG m_cpldThird = 0;
    bool m_secondChecksum = false;

private:
    void Run() override;
    NTSTATUS Queue(ULONG kind, ULONG identifier, CKzkMemoryBuffer* buffer, ULONG length);
    NTSTATUS QueueTransfer(ULONG kind, const SKzkDownloadRequest* request);
    SKzkDownloadRecord* FindDevice(ULONG identifier);
    void Serve(const SKzkDownloadJob& job);

    CKzkList<SKzkDownloadRecord*> m_devices;
    CKzkList<SKzkDownloadJob> m_jobs;
    CKzkEvent m_jobEvent;
    CKzkThreadWin m_worker;
    volatile LONG m_stop = 0;
    volatile LONG m_running = 0;
    bool m_devicesRead = false;
    bool m_started = false;
};

// The engine over the board CPLD's link register (bit 31 busy/acknowledge, 24 reconfigure,
// 19 select line, 18 reset (low active), 17 strobe, 16 direction (1: the CPLD sends), 7-0
// data), reached through a register or a word of the bus device's configuration space.
class CKzkBoardCpld : public CKzkDownloadDevice {
public:
    // The debug section is "BCpld" followed by the number of engines made so far.
    explicit CKzkBoardCpld(CKzkDebugManager* manager);
    ~CKzkBoardCpld() override;

    NTSTATUS InitWithConfigSpace(PDEVICE_OBJECT busDevice, ULONG versionOffset, ULONG linkOffset,
                                 ULONG linkKind) override;
    NTSTATUS InitWithRegisters(CKzkRegister* version, CKzkRegister* link, CKzkRegister* third,
                               ULONG linkKind) override;
    NTSTATUS ReadLinkStatus(UCHAR* status) override;
    void SetSelectLine(bool on) override;

    ULONG LinkKind() const { return m_linkKind; }
    // 0 makes Complete select 4, 1 (the initial value) select 2 on link kinds 1 and 2.
    void SetCompletionSelector(ULONG value) { m_completionSelector = value; }
    // The erase limits of a device: time-out in polls and expected duration in polls.
    static void EraseLimits(ULONG identifier, bool configSpace, ULONG* timeout, ULONG* expected);

protected:
    bool EraseJob(SKzkDownloadRecord* record) override;
    bool WriteJob(SKzkDownloadRecord* record, const UCHAR* image, ULONG length) override;
    bool ReadJob(SKzkDownloadRecord* record, UCHAR* buffer, ULONG length) override;
    void CompleteJob() override;
    bool ReadHeaderPage(SKzkDownloadRecord* record, UCHAR* page) override;
    bool Matches(ULONG jobIdentifier, ULONG deviceIdentifier) override;
    ULONG ConfigSpaceFlag() const override { return m_registerAccess ? 0 : 1; }

private:
    // The end of both initialisations, once the access is set: link kind 4 falls back to 3
    // when the link status cannot be read or is 0; then the version is read.
    NTSTATUS FinishInit(ULONG linkKind);
    void ReadVersion();
    bool LinkRead(ULONG* value);
    void LinkWrite(ULONG value);
    // Polls (after a dummy read) until bit 31 is as wanted; the value read, false on time-out.
    bool WaitLink(bool set, ULONG intervalMicroseconds, ULONG polls, ULONG* value);
    bool SendByte(UCHAR value);
    bool ReceiveByte(UCHAR* value);
    bool SendCommand(UCHAR command);
    bool SendPage(const UCHAR* page);
    bool ReceivePage(UCHAR* page);
    bool SelectDevice(UCHAR selectCode);
    void PulseReset();
    // The erase byte of link kinds 2 to 7, 10 and 12: the strobe is released and the wait for
    // the end of the erase follows as its own poll.
    bool SendEraseByte();

    CKzkRegister* m_versionRegister = nullptr;
    CKzkRegister* m_linkRegister = nullptr;
    CKzkRegister* m_thirdRegister = nullptr;
    PDEVICE_OBJECT m_busDevice = nullptr;
    ULONG m_versionOffset = 0;
    ULONG m_linkOffset = 0;
    bool m_registerAccess = true;
    ULONG m_linkKind = 0;
    ULONG m_completionSelector = 1;
};

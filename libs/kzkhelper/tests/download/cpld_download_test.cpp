// The CPLD download engine against the simulated CPLD link: images into a PROM and back,
// erase with progress and state polled while it runs, the link kinds' version fields and
// completion, and a CPLD that stops answering.
#include "KzkDownloadTestBoard.h"

#include <cstring>

namespace {

const std::vector<UCHAR> kStartA = {0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0x99, 0x55, 0x66};
const std::vector<UCHAR> kStartB = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0xBB};
constexpr ULONG kDevice = 30;
// AddDevice gets this code and the simulated PROM is looked up by it. A read that reaches its end
// also leaves it in the record's lastOperation.
constexpr UCHAR kSelect = 2;

// The base class supplies the board, the chip's registers and the wait helpers. MakeBoard has to
// run before Engine, which binds registers of the chip. Engine hands back a bare pointer that the
// test deletes itself, in some tests halfway through, because what the destructor does is part of
// what they check.
class CpldDownloadTest : public CKzkDownloadTest {
protected:
    // An engine on the board's link, with one device.
    CKzkBoardCpld* Engine(ULONG kind, ULONG identifier = kDevice, UCHAR select = kSelect)
    {
        auto* engine = new CKzkBoardCpld(m_manager);
        EXPECT_NE(engine, nullptr);
        // The registers and the link kind go in before the device is added, so that the device's
        // record can be given the version fields of that kind.
        EXPECT_EQ(engine->InitWithRegisters(m_chip->Bind("CpldVersion"), m_chip->Bind("CpldLink"),
                                            m_chip->Bind("CpldAux"), kind),
                  STATUS_SUCCESS);
        EXPECT_EQ(engine->AddDevice(identifier, "Main FPGA", "PROM 1", select), STATUS_SUCCESS);
        return engine;
    }

    std::vector<UCHAR> Prom(UCHAR select)
    {
        // The simulated CPLD is shared with the running board, so its PROM is read under the
        // board's lock. The bytes are returned by value and stay usable after the lock is gone.
        auto lock = m_board->Lock();
        return Cpld()->Prom(select);
    }

    LONG Progress(CKzkDownloadDevice* engine, ULONG identifier)
    {
        // -1 is a real answer, given before a job has made progress, so the variable starts at -2
        // to show a call that succeeds without writing a value.
        LONG progress = -2;
        EXPECT_EQ(engine->GetProgress(&identifier, &progress), STATUS_SUCCESS);
        return progress;
    }
};

TEST_F(CpldDownloadTest, ImageGoesIntoThePromAndReadsBackEqual)
{
    MakeBoard();
    CKzkBoardCpld* engine = Engine(7);
    // 600 bytes after a start found behind 37 bytes of something else.
    std::vector<UCHAR> image = KzkTestImage(37, kStartB, 37 + 600);
    SKzkDownloadRecord info{};
    info.identifier = kDevice;
    info.year = 2026;
    info.month = 3;
    info.day = 14;
    // The date has to be set before the write is queued, because the write puts it into the header
    // page. Index 0 and the identifier must name the same device, or the call fails.
    ASSERT_EQ(engine->SetDeviceInfo(0, &info), STATUS_SUCCESS);
    const ULONG id = kDevice;
    // Erase and write are both queued before the one wait, so this also checks their order: if the
    // erase ran last, the PROM checks below would find nothing but 0xFF.
    ASSERT_EQ(engine->QueueErase(&id), STATUS_SUCCESS);
    SKzkDownloadRequest write = KzkTestRequest(kDevice, image);
    ASSERT_EQ(engine->QueueWrite(&write), STATUS_SUCCESS);
    ASSERT_TRUE(WaitIdle(engine));
    // kDevice + 1 belongs to no device. Asking for it gives the progress the last job ended with,
    // which is 100 for a job that reached its end.
    EXPECT_EQ(Progress(engine, kDevice + 1), 100);

    // Header page, then three image pages, the last padded with 0xFF.
    std::vector<UCHAR> prom = Prom(kSelect);
    SKzkDownloadRecord record{};
    ASSERT_TRUE(engine->RecordAt(0, &record));
    // The header takes 255 bytes of its 256-byte page, so the comparison leaves out the page's
    // last byte.
    EXPECT_EQ(std::memcmp(prom.data(), record.header, 255), 0);
    EXPECT_EQ(prom[0], 0x1D);
    EXPECT_EQ(prom[1], 0xFC);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(prom.data() + 10), 10), "2026-03-14");
    // The 37 bytes before the start pattern are dropped: image byte 37 lands at PROM offset 256,
    // right behind the header page.
    EXPECT_EQ(std::vector<UCHAR>(prom.begin() + 256, prom.begin() + 256 + 600),
              std::vector<UCHAR>(image.begin() + 37, image.end()));
    // 600 bytes fill two pages and 88 bytes of a third, which leaves 256 - 88 = 168 bytes of
    // padding up to offset 1024.
    EXPECT_EQ(std::vector<UCHAR>(prom.begin() + 256 + 600, prom.begin() + 256 * 4), std::vector<UCHAR>(168, 0xFF));
    EXPECT_EQ(prom[256 * 4], 0xFF);

    // The job fills this vector through the request after QueueRead has returned, so it must stay
    // alive and keep its size until WaitIdle. 1024 bytes leave room beyond the 768 bytes of image
    // pages.
    std::vector<UCHAR> back(1024, 0);
    SKzkDownloadRequest read = KzkTestRequest(kDevice, back);
    ASSERT_EQ(engine->QueueRead(&read), STATUS_SUCCESS);
    ASSERT_TRUE(WaitIdle(engine));
    EXPECT_EQ(std::vector<UCHAR>(back.begin(), back.begin() + 600), std::vector<UCHAR>(image.begin() + 37, image.end()));
    ASSERT_TRUE(engine->RecordAt(0, &record));
    EXPECT_EQ(record.lastOperation, kSelect);
    EXPECT_EQ(Progress(engine, kDevice + 1), 100);

    // A second engine reads the header the first one wrote.
    delete engine;
    engine = Engine(7);
    UCHAR shown[kKzkDownloadRecordPublicLength] = {};
    ASSERT_EQ(engine->GetDeviceRecord(0, shown), STATUS_SUCCESS);
    SKzkDownloadRecord decoded{};
    // The public record is laid over the front of a zeroed full record, so its fields can be read
    // by name. headerRead and headerInvalid are checked on the engine's own record further down.
    std::memcpy(&decoded, shown, sizeof(shown));
    EXPECT_EQ(decoded.year, 2026u);
    EXPECT_EQ(decoded.month, 3u);
    EXPECT_EQ(decoded.day, 14u);
    // The PROM held no earlier header when the first engine wrote, so the count starts at 1.
    EXPECT_EQ(decoded.writeCount, 1u);
    EXPECT_STREQ(decoded.versionText, "8.0.0.108");
    ASSERT_TRUE(engine->RecordAt(0, &record));
    EXPECT_EQ(record.headerRead, 1);
    EXPECT_EQ(record.headerInvalid, 0);
    delete engine;
}

TEST_F(CpldDownloadTest, StateAndProgressArePolledWhileAnEraseRuns)
{
    MakeBoard();
    {
        auto lock = m_board->Lock();
        // Zeros in the PROM make the erase visible: the check for 0xFF after the release can pass
        // only if the erase really ran to its end.
        Cpld()->SetProm(kSelect, std::vector<UCHAR>(512, 0x00));
        // A stuck erase keeps running until the test releases it, so the polling below does not
        // race against its end. It must be set before the erase is queued.
        Cpld()->SetEraseStuck(true);
    }
    CKzkBoardCpld* engine = Engine(5);
    const ULONG id = kDevice;
    ASSERT_EQ(engine->QueueErase(&id), STATUS_SUCCESS);
    ASSERT_TRUE(WaitState(engine, kDevice, keKzkDownloadErasing));
    // Queueing does not wait for the running erase; the queued job keeps the last progress at
    // -1, and another identifier reads as idle.
    const ULONG other = 77;
    ASSERT_EQ(engine->QueueComplete(&other), STATUS_SUCCESS);
    ULONG state = 0;
    EXPECT_EQ(engine->GetState(&other, &state), STATUS_SUCCESS);
    EXPECT_EQ(state, static_cast<ULONG>(keKzkDownloadIdle));
    EXPECT_EQ(Progress(engine, other), -1);
    // The erase's progress shows once its command is out.
    LONG running = -1;
    // The state turns to erasing before progress is available, so the test polls until the value
    // leaves -1. The lambda stores the value it saw, and the next line checks that same reading.
    ASSERT_TRUE(WaitFor([&] { return (running = Progress(engine, kDevice)) >= 0; }));
    EXPECT_LT(running, 100);
    ULONG now = 0;
    EXPECT_EQ(engine->GetState(&id, &now), STATUS_SUCCESS);
    EXPECT_EQ(now, static_cast<ULONG>(keKzkDownloadErasing));
    {
        auto lock = m_board->Lock();
        Cpld()->SetEraseStuck(false);
        // The flag is cleared and the board rescheduled under one lock, so the simulation cannot
        // run between the two.
        m_board->Reschedule();
    }
    ASSERT_TRUE(WaitIdle(engine));
    EXPECT_EQ(Prom(kSelect), std::vector<UCHAR>(Prom(kSelect).size(), 0xFF));
    {
        auto lock = m_board->Lock();
        // One completion was queued behind the erase, and one reconfiguration is expected,
        // although its identifier 77 was not registered with AddDevice.
        EXPECT_EQ(Cpld()->Reconfigurations(), 1u);
    }
    EXPECT_EQ(engine->GetState(&id, &state), STATUS_SUCCESS);
    EXPECT_EQ(state, static_cast<ULONG>(keKzkDownloadIdle));

    // An engine that goes while an erase hangs does not wait for the erase's time-out.
    {
        auto lock = m_board->Lock();
        Cpld()->SetEraseStuck(true);
    }
    ASSERT_EQ(engine->QueueErase(&id), STATUS_SUCCESS);
    ASSERT_TRUE(WaitState(engine, kDevice, keKzkDownloadErasing));
    delete engine;
    auto lock = m_board->Lock();
    // The erase is still running after the delete, which shows that the destructor came back
    // without waiting for it.
    EXPECT_TRUE(Cpld()->Erasing());
}

TEST_F(CpldDownloadTest, FailuresEndTheJobWithoutReachingTheEnd)
{
    struct {
        const char* name;
        std::vector<UCHAR> start;
        bool hung;
        std::vector<UCHAR> firstPage; // the PROM's first bytes afterwards (empty: erased)
    } cases[] = {
        {"NoImageStart", {0x11, 0x22}, false, {0x1D, 0xFC}},
        {"CpldStopsAnswering", kStartA, true, {}},
    };
    MakeBoard();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto lock = m_board->Lock();
            // Puts the PROM back to erased. Without this, the second case would find the 0x1D that
            // the first case's header left at byte 0.
            Cpld()->SetProm(kSelect, {});
            // The CPLD already hangs when the engine is made, so InitWithRegisters and AddDevice
            // must succeed on a link that does not answer.
            Cpld()->SetHung(c.hung);
        }
        CKzkBoardCpld* engine = Engine(7);
        std::vector<UCHAR> image = KzkTestImage(0, c.start, 2000);
        SKzkDownloadRequest write = KzkTestRequest(kDevice, image);
        // Queueing succeeds even though the job is bound to fail. The failure shows later, as a
        // last progress below 100.
        ASSERT_EQ(engine->QueueWrite(&write), STATUS_SUCCESS);
        ASSERT_TRUE(WaitIdle(engine));
        EXPECT_LT(Progress(engine, kDevice + 1), 100);
        std::vector<UCHAR> prom = Prom(kSelect);
        if (c.firstPage.empty()) {
            EXPECT_EQ(prom[0], 0xFF);
        } else {
            // Without a start pattern the header page is still written, so the PROM begins with
            // the header's two magic bytes while the image pages stay erased.
            EXPECT_EQ(std::vector<UCHAR>(prom.begin(), prom.begin() + 2), c.firstPage);
        }
        // Nothing but the header page.
        EXPECT_EQ(prom[256], 0xFF);
        delete engine;
    }
}

TEST_F(CpldDownloadTest, LinkKindGivesVersionFieldsAndChecksums)
{
    struct {
        ULONG kind;
        UCHAR linkStatus;
        // The kind the engine settles on, which can differ from the one asked for: kind 4 with
        // link status 0 becomes kind 3, and takes that kind's version fields.
        ULONG effectiveKind;
        ULONG major, minor, third;
    } cases[] = {
        {1, 1, 1, 0x65, 0, 0},   {2, 1, 2, 0x65, 0, 0}, {3, 1, 3, 0x765, 0, 0}, {4, 1, 4, 0x765, 0, 0},
        {4, 0, 3, 0x765, 0, 0},  {5, 1, 5, 0, 5, 7},    {9, 1, 9, 0, 5, 7},     {7, 1, 7, 0, 5, 6},
        {12, 1, 12, 0, 5, 6},    {13, 1, 13, 0, 0, 0},
    };
    KzSimCpldLinkOptions options;
    // The digits 5, 6 and 7 occur once each, so an expected value tells which bits it came from.
    // Kinds 1 and 2 take bits 16 to 23 as major (0x65), kinds 3 and 4 bits 16 to 27 (0x765). Kinds
    // 5 and 9 take 5 as minor and 7 as third, kinds 7 and 12 take 5 and 6, and kind 13 leaves the
    // three at 0.
    options.version = 0x17654321;
    MakeBoard(options);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " status " << int(c.linkStatus));
        {
            auto lock = m_board->Lock();
            // The status must be in place before the engine is made, because the effective kind is
            // checked right after its set-up.
            Cpld()->SetLinkStatus(c.linkStatus);
        }
        CKzkBoardCpld* engine = Engine(c.kind);
        EXPECT_EQ(engine->LinkKind(), c.effectiveKind);
        SKzkDownloadRecord record{};
        ASSERT_TRUE(engine->RecordAt(0, &record));
        EXPECT_EQ(record.cpldMajor, c.major);
        EXPECT_EQ(record.cpldMinor, c.minor);
        EXPECT_EQ(record.cpldThird, c.third);
        EXPECT_EQ(record.configSpaceAccess, 0u);
        // 0xEE is neither of the two statuses used, so a call that leaves the byte alone is
        // noticed.
        UCHAR status = 0xEE;
        EXPECT_EQ(engine->ReadLinkStatus(&status), STATUS_SUCCESS);
        EXPECT_EQ(status, c.linkStatus);
        delete engine;
    }
}

TEST_F(CpldDownloadTest, BackgroundEraseAndCompletionOfTheFirstLinkKinds)
{
    KzSimCpldLinkOptions options;
    // The simulated CPLD does not show busy during this erase, and the job must still end with the
    // PROM erased and progress at 100.
    options.busyWhileErasing = false;
    MakeBoard(options);
    {
        auto lock = m_board->Lock();
        Cpld()->SetProm(kSelect, std::vector<UCHAR>(300, 0x5A));
    }
    CKzkBoardCpld* engine = Engine(1);
    const ULONG id = kDevice;
    ASSERT_EQ(engine->QueueErase(&id), STATUS_SUCCESS);
    ASSERT_TRUE(WaitIdle(engine));
    EXPECT_EQ(Prom(kSelect)[0], 0xFF);
    EXPECT_EQ(Progress(engine, 99), 100);
    ASSERT_EQ(engine->QueueComplete(&id), STATUS_SUCCESS);
    // The first completion is finished before the selector changes, so it cannot pick up the new
    // one, whether the engine reads the selector when queueing or when running the job.
    ASSERT_TRUE(WaitIdle(engine));
    engine->SetCompletionSelector(0);
    ASSERT_EQ(engine->QueueComplete(&id), STATUS_SUCCESS);
    ASSERT_TRUE(WaitIdle(engine));
    EXPECT_EQ(Progress(engine, 99), 100);
    auto lock = m_board->Lock();
    const std::vector<UCHAR>& selects = Cpld()->SelectBytes();
    // Guards the size() - 2 below, which would wrap around on a shorter list. Just the last two
    // bytes are compared, since the erase may have sent select bytes of its own.
    ASSERT_GE(selects.size(), 2u);
    // Selector 1 completes with 2, selector 0 with 4; no reconfiguration on these kinds.
    EXPECT_EQ(selects[selects.size() - 2], 2);
    EXPECT_EQ(selects.back(), 4);
    EXPECT_EQ(Cpld()->Reconfigurations(), 0u);
    delete engine;
}

TEST_F(CpldDownloadTest, JobsFindTheirDevice)
{
    MakeBoard();
    CKzkBoardCpld* engine = Engine(7, 16, 5);
    ASSERT_EQ(engine->AddDevice(40, "Second", "PROM 2", 6), STATUS_SUCCESS);
    ULONG count = 0;
    ASSERT_EQ(engine->GetDeviceCount(&count), STATUS_SUCCESS);
    EXPECT_EQ(count, 2u);
    // 18 finds the device registered as 16; 41 finds nothing and writes nothing.
    std::vector<UCHAR> images[2] = {KzkTestImage(0, kStartA, 300, 18), KzkTestImage(0, kStartA, 300, 41)};
    const ULONG ids[2] = {18, 41};
    for (int i = 0; i < 2; ++i) {
        SKzkDownloadRequest write = KzkTestRequest(ids[i], images[i]);
        ASSERT_EQ(engine->QueueWrite(&write), STATUS_SUCCESS);
    }
    ASSERT_TRUE(WaitIdle(engine));
    EXPECT_EQ(Prom(5)[256], 0xFF); // the start pattern's first byte
    // Offset 8 is the first byte behind the eight-byte start pattern. The expected byte comes from
    // building the image again with the same arguments, so KzkTestImage must give the same bytes
    // for the same seed.
    EXPECT_EQ(Prom(5)[256 + 8], KzkTestImage(0, kStartA, 300, 18)[8]);
    // 41 does not fall to its neighbour 40, whose PROM has not even received a header page.
    EXPECT_EQ(Prom(6)[0], 0xFF);

    SKzkDownloadRecord info{};
    info.identifier = 41;
    // Index 1 exists but holds identifier 40, so 41 is refused for the mismatch. Index 2 is
    // refused because there are two devices.
    EXPECT_EQ(engine->SetDeviceInfo(1, &info), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(engine->SetDeviceInfo(2, &info), STATUS_UNSUCCESSFUL);
    UCHAR record[kKzkDownloadRecordPublicLength];
    EXPECT_EQ(engine->GetDeviceRecord(2, record), STATUS_UNSUCCESSFUL);
    char label[kKzkDownloadLabelLength] = {};
    EXPECT_EQ(engine->GetFirstDeviceLabel(label), STATUS_SUCCESS);
    EXPECT_STREQ(label, "PROM 1");
    EXPECT_EQ(engine->GetFirstDeviceLabel(nullptr), STATUS_UNSUCCESSFUL);
    const ULONG selectors[] = {0, 3};
    for (ULONG selector : selectors)
        EXPECT_EQ(engine->Select(&selector), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(engine->Select(nullptr), STATUS_UNSUCCESSFUL);
    // The identifier is a registered one, so the refusal must come from the missing buffer. It is
    // given at queueing, unlike an unknown identifier, whose job is accepted and then writes
    // nothing.
    SKzkDownloadRequest empty{};
    empty.identifier = 16;
    EXPECT_EQ(engine->QueueWrite(&empty), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(engine->QueueRead(nullptr), STATUS_UNSUCCESSFUL);
    delete engine;
}

} // namespace

// The CPLD link block: the byte handshake on the link register, the commands that program,
// read and erase the PROM of each select code, the erase on the virtual clock, and the
// reconfiguration with its interrupt source.
#include "sim_fixture.h"

#include "kzsim/cpld_link.h"

namespace {

constexpr ULONG kLink = KZSIM_CPLD_BASE + KZSIM_CPLD_LINK;
constexpr ULONG kBusy = 0x80000000u;
constexpr ULONG kStrobe = 0x20000u;
constexpr ULONG kDirection = 0x10000u;

class CpldLinkTest : public SteppedBoardTest {
protected:
    void Make(KzSimCpldLinkOptions options = {})
    {
        const KzSimBoardModel model = BlockModel(
            0x10000,
            {[options] { return std::make_unique<CKzSimCpldLink>(KZSIM_CPLD_BASE, KZSIM_CPLD_INT_BITS, options); }});
        m_board = Attached(model, 0, 40, "ROOT\\KZSIMCPLD\\0000");
        ASSERT_TRUE(m_board);
        m_cpld = m_board->FindBlock<CKzSimCpldLink>();
        ASSERT_NE(m_cpld, nullptr);
    }
    // One byte to the CPLD: false when it does not acknowledge.
    bool Send(UCHAR byte)
    {
        m_board->WriteRegister(kLink, 0x40000u | kStrobe | byte);
        m_board->WriteRegister(kLink, 0x40000u | byte);
        const bool acknowledged = (m_board->ReadRegister(kLink) & kBusy) != 0;
        m_board->WriteRegister(kLink, 0x40000u | kStrobe | byte);
        return acknowledged && (m_board->ReadRegister(kLink) & kBusy) == 0;
    }
    int Receive()
    {
        m_board->WriteRegister(kLink, 0x40000u | kStrobe | kDirection);
        m_board->WriteRegister(kLink, 0x40000u | kDirection);
        const ULONG value = m_board->ReadRegister(kLink);
        m_board->WriteRegister(kLink, value | kStrobe);
        return (value & kBusy) != 0 ? static_cast<int>(value & 0xFF) : -1;
    }
    void Command(std::initializer_list<UCHAR> bytes)
    {
        for (UCHAR b : bytes)
            EXPECT_TRUE(Send(b));
    }

    std::unique_ptr<CKzSimPciBoard> m_board;
    CKzSimCpldLink* m_cpld = nullptr;
};

TEST_F(CpldLinkTest, PagesAreProgrammedAndReadPerSelectCode)
{
    Make();
    Command({0xFE, 4, 0x30}); // select code 3
    Command({0xFE, 2});
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(Send(static_cast<UCHAR>(i)));
    // A second page over a programmed one only clears bits.
    Command({0xFE, 4, 0x30, 0xFE, 2});
    for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(Send(0x0F));
    Command({0xFE, 4, 0x31, 0xFE, 7});
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(Receive(), i & 0x0F);
    Command({0xFE, 7});
    EXPECT_EQ(Receive(), 0xFF); // the next page was never written
    auto lock = m_board->Lock();
    EXPECT_EQ(m_cpld->Prom(3)[255], 0x0F);
    EXPECT_EQ(m_cpld->Prom(4)[0], 0xFF);
    EXPECT_EQ(m_cpld->SelectBytes(), (std::vector<UCHAR>{0x30, 0x30, 0x31}));
}

TEST_F(CpldLinkTest, EraseTakesItsTimeOnTheVirtualClock)
{
    struct {
        const char* name;
        bool busyWhileErasing;
    } cases[] = {{"BusyBit", true}, {"StatusBit", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KzSimCpldLinkOptions options;
        options.eraseTime = 5000;
        options.busyWhileErasing = c.busyWhileErasing;
        options.linkStatus = 5;
        Make(options);
        {
            auto lock = m_board->Lock();
            m_cpld->SetProm(1, std::vector<UCHAR>(16, 0x00));
        }
        Command({0xFE, 4, 0x10, 0xFE});
        // The erase byte's own handshake.
        m_board->WriteRegister(kLink, 0x40000u | kStrobe | 1);
        m_board->WriteRegister(kLink, 0x40000u | 1);
        m_board->WriteRegister(kLink, 0x40000u | kStrobe | 1);
        if (c.busyWhileErasing) {
            EXPECT_NE(m_board->ReadRegister(kLink) & kBusy, 0u);
        } else {
            Command({0xFE, 5});
            EXPECT_EQ(Receive(), 5); // bit 3 clear while erasing
        }
        KzWdmClockAdvance(4999);
        KzWdmRunPendingDpcs();
        {
            auto lock = m_board->Lock();
            EXPECT_TRUE(m_cpld->Erasing());
            EXPECT_EQ(m_cpld->Prom(1)[0], 0x00);
        }
        KzWdmClockAdvance(1);
        KzWdmRunPendingDpcs();
        EXPECT_EQ(m_board->ReadRegister(kLink) & kBusy, 0u);
        Command({0xFE, 5});
        EXPECT_EQ(Receive(), 0x08 | 5);
        auto lock = m_board->Lock();
        EXPECT_EQ(m_cpld->Prom(1)[0], 0xFF);
        lock.unlock();
        m_board.reset();
    }
}

TEST_F(CpldLinkTest, HungCpldAndReconfiguration)
{
    Make();
    Command({0xFE}); // a half command that the reset drops
    m_board->WriteRegister(kLink, 0); // reset low
    m_board->WriteRegister(kLink, 0x40000u);
    Command({0x05});
    EXPECT_EQ(Receive(), 0xFF); // nothing to send: no status was asked for
    m_board->WriteRegister(kLink, 0x40000u | 0x1000000u);
    EXPECT_NE(m_board->RegisterValue(KZSIM_REG_INT_STATUS) & KZSIM_CPLD_INT_BITS, 0u);
    {
        auto lock = m_board->Lock();
        EXPECT_EQ(m_cpld->Reconfigurations(), 1u);
        m_cpld->SetHung(true);
    }
    EXPECT_FALSE(Send(0xFE));
    auto lock = m_board->Lock();
    m_cpld->SetHung(false);
    lock.unlock();
    EXPECT_TRUE(Send(0xFE));
}

} // namespace

// The message record: its payload reference, the out-pointer checks and the detail block.
#include <gtest/gtest.h>

#include <cstring>

#include "KzMessage.h"
#include "KzTestProbeObject.h"

namespace {

// Checks CKzMessage by watching the reference count of a probe object that serves as payload. Each
// SPayload owns the first reference, and a record built over it adds one, so the counts read at
// each step show who holds what. Records are declared after their payload or in an inner scope, so
// they die first and the payload's destructor can demand a final count of zero. Out variables
// start with marker values, which separates a call that wrote a result from one that left the
// variable alone.
constexpr HRESULT kCode = static_cast<HRESULT>(0x89998044);

// A payload with a readable reference count; the test owns the first reference.
struct SPayload
{
    // A new probe starts with one reference, and it belongs to this struct, so a payload nobody
    // else holds reads a count of 1.
    CLightProbe* object = new CLightProbe(nullptr);
    // Dropping the struct's own reference must end at zero. A record that kept a reference, or
    // that is still alive here, makes this expectation fail, so each test also checks for leaks
    // when it ends.
    ~SPayload() { EXPECT_EQ(object->NonDelegatingRelease(), 0u); }
    IUnknown* Unknown() const { return static_cast<IKzTestProbe*>(object); }
    LONG Count() const { return object->Count(); }
};

TEST(KzMessage, HoldsOneReferenceOnThePayloadAndHandsOutMore)
{
    SPayload payload;
    {
        CKzMessage record(0, 1, kCode, payload.Unknown());
        // One reference is the payload struct's and one is the record's, which gives 2. Every
        // pointer handed out below adds one more until it is released.
        EXPECT_EQ(payload.Count(), 2);

        IKzMessage* message = &record;
        IUnknown* out = nullptr;
        ASSERT_EQ(message->GetPayload(&out), S_OK);
        EXPECT_EQ(out, payload.Unknown());
        EXPECT_EQ(payload.Count(), 3);
        // The caller owns the reference it was given. Releasing it brings 3 back to 2, so the next
        // call can be checked against the same 3.
        out->Release();

        LONG kind = -1;
        LONG interpretation = -1;
        HRESULT code = S_OK;
        out = nullptr;
        ASSERT_EQ(message->GetMessageInfo(&kind, &interpretation, &code, &out), S_OK);
        EXPECT_EQ(out, payload.Unknown());
        EXPECT_EQ(payload.Count(), 3);
        out->Release();
        EXPECT_EQ(payload.Count(), 2);
    }
    EXPECT_EQ(payload.Count(), 1);
}

TEST(KzMessage, InfoWithoutPayloadPointerGivesTheThreeNumbers)
{
    SPayload payload;
    CKzMessage record(7, -3, kCode, payload.Unknown());
    IKzMessage* message = &record;
    LONG kind = 0;
    LONG interpretation = 0;
    HRESULT code = S_OK;
    // A null payload pointer is allowed here, unlike a null pointer for one of the three numbers.
    // No reference is handed out then, so the count stays at 2 and there is nothing to release.
    ASSERT_EQ(message->GetMessageInfo(&kind, &interpretation, &code, nullptr), S_OK);
    EXPECT_EQ(kind, 7);
    EXPECT_EQ(interpretation, -3);
    EXPECT_EQ(code, kCode);
    EXPECT_EQ(payload.Count(), 2);
    EXPECT_EQ(message->GetKind(), 7);
    EXPECT_EQ(message->GetInterpretation(), -3);
    EXPECT_EQ(message->GetCode(), kCode);
}

TEST(KzMessage, NullPayloadIsHandedOutAsNull)
{
    CKzMessage record(0, 1, E_FAIL, nullptr);
    // An invalid non-null marker: reading nullptr afterwards proves that the call wrote the
    // variable. It must not be dereferenced.
    IUnknown* out = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(record.GetPayload(&out), S_OK);
    EXPECT_EQ(out, nullptr);
    LONG kind = -1;
    LONG interpretation = -1;
    HRESULT code = S_OK;
    out = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(record.GetMessageInfo(&kind, &interpretation, &code, &out), S_OK);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(interpretation, 1);
    EXPECT_EQ(code, E_FAIL);
}

// One row per combination of missing out pointers. A false flag means that the test passes nullptr
// for that argument.
struct SNullCase
{
    const char* name;
    bool kind, interpretation, code;  // which out pointers are given
};

void PrintTo(const SNullCase& c, std::ostream* os)
{
    *os << c.name;
}

class KzMessageNullOut : public testing::TestWithParam<SNullCase>
{
};

// The payload pointer is given in every row, so a refusal that came only after handing out the
// payload would show as a non-null out or as a count of 3.
TEST_P(KzMessageNullOut, IsRefusedAndNothingIsWritten)
{
    const SNullCase& c = GetParam();
    SPayload payload;
    CKzMessage record(5, 6, kCode, payload.Unknown());
    LONG kind = -1;
    LONG interpretation = -1;
    HRESULT code = S_FALSE;
    IUnknown* out = nullptr;
    EXPECT_EQ(record.GetMessageInfo(c.kind ? &kind : nullptr, c.interpretation ? &interpretation : nullptr,
                                    c.code ? &code : nullptr, &out),
              E_INVALIDARG);
    EXPECT_EQ(kind, -1);
    EXPECT_EQ(interpretation, -1);
    EXPECT_EQ(code, S_FALSE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(payload.Count(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Pointers, KzMessageNullOut,
    testing::Values(SNullCase{"Kind", false, true, true}, SNullCase{"Interpretation", true, false, true},
                    SNullCase{"Code", true, true, false}, SNullCase{"All", false, false, false}),
    [](const testing::TestParamInfo<SNullCase>& info) { return std::string(info.param.name); });

TEST(KzMessage, NullPayloadOutPointerIsRefused)
{
    SPayload payload;
    CKzMessage record(0, 1, kCode, payload.Unknown());
    EXPECT_EQ(record.GetPayload(nullptr), E_INVALIDARG);
    EXPECT_EQ(payload.Count(), 2);
}

TEST(KzMessage, NewRecordDetailsAreTheSizeAndZeros)
{
    CKzMessage record(0, 1, E_FAIL, nullptr);
    SKzMessageDetails details;
    // Filling the block with 0xCD first means that a byte the call does not write stays non-zero
    // and is caught by the loop below.
    std::memset(&details, 0xCD, sizeof(details));
    EXPECT_EQ(static_cast<IKzMessage&>(record).GetDetails(&details), &details);

    unsigned char bytes[sizeof(details)];
    std::memcpy(bytes, &details, sizeof(details));
    DWORD first = 0;
    std::memcpy(&first, bytes, sizeof(first));
    EXPECT_EQ(first, 88u);
    // The loop starts behind the leading DWORD, which holds the size 88, and demands zero for all
    // the bytes that follow, padding included.
    for (size_t i = sizeof(first); i < sizeof(bytes); ++i)
        EXPECT_EQ(bytes[i], 0) << "byte " << i;

    EXPECT_EQ(record.GetDetails(nullptr), nullptr);
}

TEST(KzMessage, CopiesHoldTheirOwnReference)
{
    SPayload first;
    SPayload second;
    {
        CKzMessage a(0, 1, kCode, first.Unknown());
        {
            CKzMessage copy(a);
            // The struct, a and copy hold one reference each, which makes 3.
            EXPECT_EQ(first.Count(), 3);
            EXPECT_EQ(copy.GetCode(), kCode);

            CKzMessage b(2, 3, E_FAIL, second.Unknown());
            // Assignment must drop the old payload and take the new one: second falls from 2 to 1,
            // and first rises from 3 to 4.
            b = a;
            EXPECT_EQ(second.Count(), 1);
            EXPECT_EQ(first.Count(), 4);
            EXPECT_EQ(b.GetKind(), 0);
            EXPECT_EQ(b.GetInterpretation(), 1);
            EXPECT_EQ(b.GetCode(), kCode);

            CKzMessage& self = b;
            // Assigning a record to itself must leave the count at 4, with no reference gained or
            // lost.
            b = self;
            EXPECT_EQ(first.Count(), 4);
        }
        // copy and b died with the inner scope, so 4 falls to 2: the struct's reference and the
        // one in a.
        EXPECT_EQ(first.Count(), 2);
    }
    EXPECT_EQ(first.Count(), 1);
}

} // namespace

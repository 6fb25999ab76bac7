// Smart pointers over a counting COM object: what each operation does to the count, and
// how misuse is refused without changing the pointer.
#include <gtest/gtest.h>

#include "KzSmartPtr.h"
#include "KzTestProbeObject.h"

namespace {

using CProbePtr = TKzSmartPtr<IKzTestProbe>;
using CProbeQPtr = TKzSmartQPtr<IKzTestProbe, &IID_IKzTestProbe>;
using CFactoryQPtr = TKzSmartQPtr<IClassFactory, &IID_IClassFactory>;

// Each test holds the probe's first reference and gives it back at the end; the probe
// must then be gone exactly once.
class KzSmartPtr : public testing::Test
{
protected:
    // Runs after the test body, when its local smart pointers are gone. A missing Release would
    // leave the count above zero and the log at 0. m_pProbe is null when a test has already given
    // the first reference back.
    void TearDown() override
    {
        if (m_pProbe)
            m_pProbe->Release();
        EXPECT_EQ(m_log.destructions, 1);
    }

    // Goes through m_pProbe, so it must not be called once a test has set that to null.
    LONG Count() const { return m_pProbe->Count(); }

    // Declared before the probe because members are initialised in order and the probe receives
    // this address. The log outlives the probe, so it can be read after the destruction.
    SDestructionLog m_log;
    CLightProbe* m_pProbe = new CLightProbe(nullptr, &m_log);
    IKzTestProbe* m_pInterface = m_pProbe;
};

TEST_F(KzSmartPtr, DereferencingAnEmptyOneThrowsAndLeavesItEmpty)
{
    CProbePtr p;
    EXPECT_THROW(*p, CKzSmartPointerException);
    // The throw comes from the arrow operator, before AddRef could be called through null.
    EXPECT_THROW(p->AddRef(), CKzSmartPointerException);
    EXPECT_TRUE(!p);
    EXPECT_EQ(static_cast<IKzTestProbe*>(p), nullptr);
}

TEST_F(KzSmartPtr, DereferencingAFullOneGivesTheHeldPointer)
{
    CProbePtr p;
    p = m_pInterface;
    EXPECT_EQ(*p, m_pInterface);
    LONG value = 0;
    EXPECT_EQ(p->GetValue(&value), S_OK);
    EXPECT_EQ(value, kKzTestProbeValue);
    // One reference belongs to the fixture and one to p; dereferencing added none.
    EXPECT_EQ(Count(), 2);
}

TEST_F(KzSmartPtr, AddressOfAFullOneThrowsAndKeepsThePointer)
{
    CProbePtr p;
    p = m_pInterface;
    // Handing out the address would let a callee overwrite the held pointer, and its reference
    // would be lost. Hence the refusal unless the pointer is empty.
    EXPECT_THROW(&p, CKzSmartPointerException);
    EXPECT_TRUE(p == m_pInterface);
    EXPECT_EQ(Count(), 2);
}

TEST_F(KzSmartPtr, AddressOfAnEmptyOneReceivesAReferenceThatItThenOwns)
{
    {
        CProbePtr p;
        // QueryInterface stores a pointer that already carries a reference. p takes that one over
        // without another AddRef, so the count is 2, and leaving the scope brings it back to 1.
        IKzTestProbe** field = &p;
        ASSERT_NE(field, nullptr);
        ASSERT_EQ(m_pInterface->QueryInterface(IID_IKzTestProbe, reinterpret_cast<void**>(field)), S_OK);
        EXPECT_TRUE(p == m_pInterface);
        EXPECT_EQ(Count(), 2);
    }
    EXPECT_EQ(Count(), 1);
}

TEST_F(KzSmartPtr, AssigningNullReleasesAndEmpties)
{
    CProbePtr p;
    p = m_pInterface;
    // The assignment yields the raw pointer now held, here null.
    EXPECT_EQ(p = nullptr, nullptr);
    EXPECT_TRUE(!p);
    EXPECT_EQ(Count(), 1);
}

TEST_F(KzSmartPtr, AssigningTheHeldPointerKeepsTheCountAndTheObject)
{
    CProbePtr p;
    p = m_pInterface;
    // Only the smart pointer's reference keeps the object now.
    m_pInterface->Release();
    m_pProbe = nullptr;
    // The count is 1, so releasing the old pointer before adding the new reference would destroy
    // the object in the middle of the assignment.
    EXPECT_EQ(p = m_pInterface, m_pInterface);
    EXPECT_EQ(m_log.destructions, 0);
    EXPECT_EQ(static_cast<CLightProbe*>(*p)->Count(), 1);
    p = nullptr;
    // This drops the last reference. TearDown then skips its Release and still finds one
    // destruction.
    EXPECT_EQ(m_log.destructions, 1);
}

TEST_F(KzSmartPtr, AssigningAnotherObjectReleasesTheFirst)
{
    SDestructionLog otherLog;
    // Has its own log, so its end is not counted in the fixture's.
    CLightProbe* other = new CLightProbe(nullptr, &otherLog);
    CProbePtr p;
    p = m_pInterface;
    p = other;
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(other->Count(), 2);
    // Gives back the creator's reference, which leaves p as the sole owner until it is set to
    // null.
    other->Release();
    p = nullptr;
    EXPECT_EQ(otherLog.destructions, 1);
}

TEST_F(KzSmartPtr, DestroyingReleasesExactlyOnce)
{
    {
        CProbePtr p;
        p = m_pInterface;
        EXPECT_EQ(Count(), 2);
    }
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(m_log.destructions, 0);
}

TEST_F(KzSmartPtr, CopiesAddTheirOwnReference)
{
    CProbePtr p;
    p = m_pInterface;
    {
        // The fixture, p and copy make 3 references and assigned makes 4. Leaving the scope drops
        // two of them.
        CProbePtr copy(p);
        EXPECT_TRUE(copy == m_pInterface);
        EXPECT_EQ(Count(), 3);
        CProbePtr assigned;
        assigned = copy;
        EXPECT_EQ(Count(), 4);
    }
    EXPECT_EQ(Count(), 2);
    CProbePtr empty;
    // Copying an empty pointer must not call AddRef through null.
    CProbePtr copyOfEmpty(empty);
    EXPECT_TRUE(!copyOfEmpty);
}

TEST_F(KzSmartPtr, NotIsTrueExactlyWhenEmptyAndEqualityComparesRawPointers)
{
    CProbePtr p;
    EXPECT_TRUE(!p);
    EXPECT_TRUE(p == nullptr);
    EXPECT_FALSE(p == m_pInterface);
    p = m_pInterface;
    EXPECT_FALSE(!p);
    EXPECT_TRUE(p == m_pInterface);
    EXPECT_FALSE(p == nullptr);
    // The same object through its IUnknown face is another raw pointer.
    IUnknown* unknown = nullptr;
    ASSERT_EQ(m_pInterface->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    // The cast only relabels the address so that the two can be compared; the result is never
    // called through.
    EXPECT_FALSE(p == reinterpret_cast<IKzTestProbe*>(unknown));
    unknown->Release();
}

TEST_F(KzSmartPtr, QueryingPointerOwnsTheReferenceOfTheQuery)
{
    IUnknown* unknown = nullptr;
    ASSERT_EQ(m_pInterface->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    {
        // The fixture holds 1, unknown makes 2 and the query inside the constructor makes 3. A
        // further AddRef would show as 4 and leak.
        CProbeQPtr p(unknown);
        EXPECT_TRUE(p == m_pInterface);
        EXPECT_EQ(Count(), 3);
        LONG value = 0;
        EXPECT_EQ(p->GetValue(&value), S_OK);
    }
    EXPECT_EQ(Count(), 2);
    unknown->Release();
}

TEST_F(KzSmartPtr, QueryingPointerRefusesNullAndUnservedInterfacesWithoutTakingAReference)
{
    EXPECT_THROW(CProbeQPtr(nullptr), CKzSmartPointerException);
    try {
        // QueryInterface fails, so there is no reference to own. The constructor throws and the
        // count stays at 1.
        CFactoryQPtr p(m_pInterface);
        ADD_FAILURE() << "the probe serves no class factory";
    } catch (const CKzSmartPointerException& e) {
        EXPECT_EQ(e.GetText(), "TKzSmartQPtr::TKzSmartQPtr -> Interface not supported.");
    }
    EXPECT_EQ(Count(), 1);
}

} // namespace

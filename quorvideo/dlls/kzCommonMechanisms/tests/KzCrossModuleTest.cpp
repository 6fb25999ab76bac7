// Run-time type tests between modules: a condition class and a context class of another
// library, compared and recognised here and there.
#include <gtest/gtest.h>

#include "KzModuleConditions.h"
#include "KzObserverFixtures.h"

namespace {

// Defined in this program over the other library's classes.
class CKzLocalModuleCondition : public CKzModuleCondition
{
public:
    explicit CKzLocalModuleCondition(int value) : CKzModuleCondition(value) {}
};

class CKzLocalModuleContext : public CKzModuleContext
{
public:
    explicit CKzLocalModuleContext(int value) : CKzModuleContext(value) {}
};

TEST(KzCrossModule, ConditionsOfAnotherLibraryCompareByTheirClassInBothModules)
{
    IKzObservationCondition* made = KzCreateModuleCondition(5);
    CKzLocalModuleCondition* local = new CKzLocalModuleCondition(5);
    CKzLocalModuleCondition* differs = new CKzLocalModuleCondition(6);
    CKzTestCondition* foreign = new CKzTestCondition(5);

    // The library's comparison, on a class derived here, and the reverse.
    EXPECT_TRUE(made->operator==(*local));
    EXPECT_TRUE(local->operator==(*made));
    EXPECT_FALSE(made->operator==(*differs));
    EXPECT_FALSE(made->operator==(*foreign));
    EXPECT_FALSE(foreign->operator==(*made));
    // A type test made here on the library's object.
    EXPECT_NE(dynamic_cast<CKzModuleCondition*>(made), nullptr);
    EXPECT_NE(dynamic_cast<CKzObservationCondition*>(made), nullptr);
    EXPECT_EQ(dynamic_cast<CKzTestCondition*>(made), nullptr);

    for (IKzObservationCondition* condition :
         std::vector<IKzObservationCondition*>{made, local, differs, foreign})
        condition->Release();
}

TEST(KzCrossModule, ContextsOfThisProgramAreRecognisedByTheLibraryOfTheirBase)
{
    CKzLocalModuleContext derived(9);
    CKzTestContext unrelated(9);
    EXPECT_EQ(KzModuleContextValue(&derived), 9);
    EXPECT_EQ(KzModuleContextValue(&unrelated), -1);
    EXPECT_EQ(KzModuleContextValue(nullptr), -1);
}

TEST(KzCrossModule, NotificationWithAnotherLibrarysConditionReachesTheMatchingObserver)
{
    CKzSubject subject;
    std::vector<SKzReaction> log;
    CKzRecordingObserver observer("O", &log);
    IKzObservationCondition* registered = KzCreateModuleCondition(3);
    ASSERT_TRUE(observer.AddCondition(registered));
    ASSERT_EQ(subject.AttachObserver(&observer), S_OK);

    CKzLocalModuleCondition notified(3);
    CKzLocalModuleContext context(1);
    EXPECT_EQ(subject.Notify(&notified, &context), 1u);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(KzModuleContextValue(log[0].context), 1);

    EXPECT_EQ(subject.DetachObserver(&observer), S_OK);
    registered->Release();
}

} // namespace

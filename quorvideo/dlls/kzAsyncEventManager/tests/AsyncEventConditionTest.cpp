// What the manager's conditions find equal: their own class only, with the same id, phase
// or value; a graph condition without a value equals nothing.
#include <gtest/gtest.h>

#include <IKzAsyncEventManager.h>
#include <memory>

namespace {

struct SConditionRelease
{
    void operator()(IKzObservationCondition* condition) const { condition->Release(); }
};
using TCondition = std::unique_ptr<IKzObservationCondition, SConditionRelease>;

TCondition Punctual(LONG id)
{
    return TCondition(new CKzPunctualEventCondition(id));
}
TCondition Span(LONG id, LONG phase)
{
    return TCondition(new CKzTimeSpanEventCondition(id, phase));
}
TCondition Graph(LONG value)
{
    return TCondition(new CKzGraphEventCondition(value));
}

TEST(KzAsyncEventConditions, EachComparesWithItsOwnClassByItsData)
{
    struct SCase
    {
        const char* what;
        TCondition left;
        TCondition right;
        bool equal;
    };
    SCase cases[] = {
        {"punctual, same id", Punctual(1), Punctual(1), true},
        {"punctual, other id", Punctual(1), Punctual(2), false},
        {"punctual against a span of its id", Punctual(1), Span(1, keKzTimeSpanStart), false},
        {"punctual against a graph value of its id", Punctual(7), Graph(7), false},
        {"span, same id and phase", Span(2, keKzTimeSpanInSpan), Span(2, keKzTimeSpanInSpan), true},
        {"span, other phase", Span(2, keKzTimeSpanStart), Span(2, keKzTimeSpanEnd), false},
        {"span, other id", Span(2, keKzTimeSpanEnd), Span(3, keKzTimeSpanEnd), false},
        {"span against a punctual of its id", Span(1, keKzTimeSpanStart), Punctual(1), false},
        {"graph, same value", Graph(7), Graph(7), true},
        {"graph, other value", Graph(7), Graph(8), false},
        {"graph against an unset graph", Graph(7), Graph(-1), false},
        {"unset graph against an unset graph", Graph(-1), Graph(-1), false},
        {"unset graph against a punctual", Graph(-1), Punctual(-1), false},
        {"graph against a punctual of its value", Graph(7), Punctual(7), false},
    };
    for (const SCase& c : cases)
        EXPECT_EQ(c.left->operator==(*c.right), c.equal) << c.what;
}

TEST(KzAsyncEventConditions, AGraphConditionTakesItsValueLater)
{
    CKzGraphEventCondition* notified = new CKzGraphEventCondition();
    TCondition registered = Graph(4);
    EXPECT_EQ(notified->GetValue(), -1);
    EXPECT_FALSE(notified->operator==(*registered));
    notified->SetValue(4);
    EXPECT_TRUE(notified->operator==(*registered));
    notified->Release();
}

} // namespace

/*
 * Reads a message stack back as a list of result codes, so that a test can compare a whole history
 * at once. Both walks ask the stack for an end message, then step until the message pointer comes
 * back null.
 */
#include "KzMessageTestWalk.h"

#include <gtest/gtest.h>

#include "KzMessage.h"

namespace {

// The loops stop once 129 codes are read, so a chain that closes on itself yields an oversized
// list.
constexpr size_t kLongestWalk = 128;

} // namespace

std::vector<HRESULT> KzTestWalkFromTop(IKzMessageStack* stack)
{
    std::vector<HRESULT> codes;
    IKzMessage* message = nullptr;
    EXPECT_EQ(stack->GetTop(&message), S_OK);
    while (message && codes.size() <= kLongestWalk) {
        codes.push_back(message->GetCode());
        EXPECT_EQ(stack->GetPrevious(&message), S_OK);
    }
    return codes;
}

std::vector<HRESULT> KzTestWalkFromFirst(IKzMessageStack* stack)
{
    std::vector<HRESULT> codes;
    IKzMessage* message = nullptr;
    EXPECT_EQ(stack->GetFirst(&message), S_OK);
    while (message && codes.size() <= kLongestWalk) {
        codes.push_back(message->GetCode());
        EXPECT_EQ(stack->GetNext(&message), S_OK);
    }
    return codes;
}

std::vector<HRESULT> KzTestCodes(std::initializer_list<LONG> codes)
{
    return std::vector<HRESULT>(codes.begin(), codes.end());
}

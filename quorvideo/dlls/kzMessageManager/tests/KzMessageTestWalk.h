// Reading a message stack back in tests.
#pragma once

#include <IKzMessageManager.h>
#include <initializer_list>
#include <vector>

// The codes of a stack's messages, walked from the top through GetPrevious, or from the
// first through GetNext. A walk longer than any stack fails the test instead of hanging.
std::vector<HRESULT> KzTestWalkFromTop(IKzMessageStack* stack);
std::vector<HRESULT> KzTestWalkFromFirst(IKzMessageStack* stack);

// Small numbers as the codes of test messages.
std::vector<HRESULT> KzTestCodes(std::initializer_list<LONG> codes);

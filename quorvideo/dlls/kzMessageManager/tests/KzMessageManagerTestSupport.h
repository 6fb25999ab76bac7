// What the message manager's tests share: a private registry with the message manager, the
// settings manager and the capturing log manager registered, bodies run in processes of
// their own (the manager is one object per process), and helpers to post messages and
// read a thread's history.
#pragma once

#include <gtest/gtest.h>

#include <IKzManagerInitializer.h>
#include <IKzMessageManager.h>
#include <functional>
#include <string>
#include <vector>

#include "KzMessage.h"
#include "KzMessageTestWalk.h"
#include "KzTestLog.h"

class KzMessageManagerTest : public testing::Test
{
protected:
    void SetUp() override;

    // Runs body in a forked child on the test's registry, with a log capture in place, and
    // reports the child's failures here.
    void InOwnProcess(const std::function<void(CKzTestLogCapture& capture)>& body);

    CKzTestLogRegistry m_registry;
};

const char* KzTestMessageManagerPath();
const char* KzTestSettingsManagerPath();

// The process's message manager as modules reach it: through the central manager's
// internal singleton (built at the first call). Borrowed.
IKzMessageManagerInternal* KzTestCentralMessageManager();
// A message manager object straight from COM, not initialised; null when the class is
// missing. The caller releases it.
IKzManagerInitializer* KzTestCreateMessageManager();
IKzMessageManagerInternal* KzTestInternalFace(IUnknown* manager);   // borrowed

// Writes a value of folder "MessageManager" through the settings manager, as a user would
// set it before the message manager starts.
void KzTestSetMessageManagerSetting(LPCSTR name, UCHAR value);

// Reports a message of kind 0, interpretation 1 and the code (module 4242, area 3, text
// "reported") from the given file and line.
HRESULT KzTestReport(IKzMessageManagerInternal* manager, HRESULT code, LPCSTR file = "Test.cpp", INT line = 1);

// The calling thread's history in the manager, newest first.
std::vector<HRESULT> KzTestThreadHistory(IKzMessageManagerInternal* manager);

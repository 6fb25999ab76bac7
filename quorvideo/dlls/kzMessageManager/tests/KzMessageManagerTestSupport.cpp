/*
 * Gives message-manager tests a process of their own and short helpers for driving the manager.
 * SetUp registers the two libraries, and InOwnProcess then runs a test body in a child process, so
 * that the one manager per process and its settings start fresh. Inside a body the helpers write
 * settings, create the manager, report messages and read back the thread's codes. Settings must be
 * written before Initialize builds the table, because later calls do not read them again.
 */
#include "KzMessageManagerTestSupport.h"

#include <IKzSettingsManager.h>
#include <KzManagerSingleton.h>
#include <objbase.h>

#include "KzTestProcess.h"

void KzMessageManagerTest::SetUp()
{
    ASSERT_EQ(m_registry.Register(KzTestMessageManagerPath()), S_OK);
    ASSERT_EQ(m_registry.Register(KzTestSettingsManagerPath()), S_OK);
}

void KzMessageManagerTest::InOwnProcess(const std::function<void(CKzTestLogCapture& capture)>& body)
{
    const SKzChildResult child = KzRunInChild(m_registry.Path(), [&] {
        {
            // The inner block destroys the capture before the child's failures are collected.
            CKzTestLogCapture capture(m_registry);
            body(capture);
        }
        return KzChildFailures();
    });
    EXPECT_FALSE(child.timedOut) << "the child did not finish in time";
    EXPECT_EQ(child.exitCode, 0) << "the child reported failures (see its output above)";
}

const char* KzTestMessageManagerPath()
{
    return KZ_MESSAGE_MANAGER_PATH;
}

const char* KzTestSettingsManagerPath()
{
    return KZ_SETTINGS_MANAGER_PATH;
}

IKzMessageManagerInternal* KzTestCentralMessageManager()
{
    CKzInternalManagerSingleton* internal = CKzInternalManagerSingleton::GetInstance();
    return internal ? internal->GetIKzMessageManagerInternal() : nullptr;
}

IKzManagerInitializer* KzTestCreateMessageManager()
{
    IKzManagerInitializer* manager = nullptr;
    if (FAILED(CoCreateInstance(CLSID_KzMessageManager, nullptr, CLSCTX_INPROC_SERVER, IID_IKzManagerInitializer,
                                reinterpret_cast<void**>(&manager))))
        return nullptr;
    // The caller owns this reference and must still call Initialize before reporting.
    return manager;
}

IKzMessageManagerInternal* KzTestInternalFace(IUnknown* manager)
{
    IKzMessageManagerInternal* internal = nullptr;
    if (!manager ||
        FAILED(manager->QueryInterface(IID_IKzMessageManagerInternal, reinterpret_cast<void**>(&internal))))
        return nullptr;
    // Drops the queried reference at once, so the pointer is borrowed and valid only while the
    // caller keeps the manager alive.
    internal->Release();
    return internal;
}

void KzTestSetMessageManagerSetting(LPCSTR name, UCHAR value)
{
    IKzSettingsManager* settings = nullptr;
    // On failure the assertion returns from this function, so the null pointer below is not used.
    ASSERT_EQ(CoCreateInstance(CLSID_KzSettingsManager, nullptr, CLSCTX_INPROC_SERVER, IID_IKzSettingsManager,
                               reinterpret_cast<void**>(&settings)),
              S_OK);
    EXPECT_EQ(settings->SetUChar("MessageManager", name, value, false), S_OK);
    settings->Release();
}

HRESULT KzTestReport(IKzMessageManagerInternal* manager, HRESULT code, LPCSTR file, INT line)
{
    // A local message is enough, because the push copies its fields into a slot.
    CKzMessage message(0, 1, code, nullptr);
    return manager->ReportMessage(&message, 4242, 3, "reported", file, line);
}

std::vector<HRESULT> KzTestThreadHistory(IKzMessageManagerInternal* manager)
{
    IKzMessageStack* stack = nullptr;
    if (manager->GetMessageStack(&stack) != S_OK || !stack) {
        ADD_FAILURE() << "no message stack";
        return {};
    }
    std::vector<HRESULT> codes = KzTestWalkFromTop(stack);
    // The codes are already copied, so the reference from GetMessageStack can go.
    stack->Release();
    return codes;
}

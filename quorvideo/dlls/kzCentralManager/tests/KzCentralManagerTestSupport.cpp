#include "KzCentralManagerTestSupport.h"

#include "KzTestProcess.h"

void KzCentralManagerTest::SetUp()
{
    ASSERT_EQ(m_registry.Register(KzTestStandInsPath()), S_OK);
}

void KzCentralManagerTest::InOwnProcess(const std::function<void(CKzTestLogCapture& capture)>& body)
{
    const SKzChildResult child = KzRunInChild(m_registry.Path(), [&] {
        {
            // The inner block ends the capture before the failures are counted, so whatever its
            // destruction reports is still included.
            CKzTestLogCapture capture(m_registry);
            body(capture);
        }
        return KzChildFailures();
    });
    EXPECT_FALSE(child.timedOut) << "the child did not finish in time";
    EXPECT_EQ(child.exitCode, 0) << "the child reported failures (see its output above)";
}

const char* KzTestStandInsPath()
{
    return KZ_CENTRAL_MANAGER_STAND_INS_PATH;
}

const char* KzTestCentralManagerPath()
{
    return KZ_CENTRAL_MANAGER_PATH;
}

SKzTestManagerTrace KzTestTraceOf(IUnknown* object)
{
    SKzTestManagerTrace trace;
    IKzTestManagerProbe* probe = nullptr;
    if (object && SUCCEEDED(object->QueryInterface(IID_IKzTestManagerProbe, reinterpret_cast<void**>(&probe)))) {
        probe->GetTrace(&trace);
        probe->Release();
    }
    return trace;
}

IUnknown* KzTestIdentity(IUnknown* object)
{
    IUnknown* identity = nullptr;
    if (!object || FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))))
        return nullptr;
    // Released at once, so the result serves for comparison while the caller holds the object.
    identity->Release();
    return identity;
}

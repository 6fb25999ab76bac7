// What the tests of the engine's extension share: the test module registered in a private
// registry the process takes, and a probe on the counters of the module's extensions.
#pragma once

#include <IKzQuorEngineExtension.h>
#include <KzSmartPtr.h>
#include <KzTestLog.h>
#include <gtest/gtest.h>
#include <memory>
#include <objbase.h>

#include "IKzqTestExtensionProbe.h"

// A fixture on a test base (testing::Test, or testing::TestWithParam<...> for a table).
template <class TBase = testing::Test>
class CKzqExtensionProbeTest : public TBase
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(m_registry.Register(KZQ_ENGINE_TEST_EXTENSION_PATH), S_OK);
        // The process takes the test's registry, where the module's classes are.
        m_capture = std::make_unique<CKzTestLogCapture>(m_registry);
        ASSERT_EQ(CoCreateInstance(CLSID_KzQuorEngineExtension, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IKzqTestExtensionProbe, reinterpret_cast<void**>(&m_probe)),
                  S_OK);
    }
    void TearDown() override
    {
        m_probe = nullptr;
        m_capture.reset();
    }

    SKzqTestExtensionState State()
    {
        SKzqTestExtensionState state{};
        EXPECT_EQ(m_probe->GetState(&state), S_OK);
        return state;
    }

    CKzTestLogRegistry m_registry;
    std::unique_ptr<CKzTestLogCapture> m_capture;
    TKzSmartPtr<IKzqTestExtensionProbe> m_probe;
};

// The settings manager as every module reaches it: created by the central manager at the
// first settings request, asked for IKzManagerInitializer, then for the four settings
// interfaces, and initialised once.
#include <gtest/gtest.h>

#include <IKzManagerInitializer.h>
#include <KzManagerSingleton.h>
#include <objbase.h>

#include "KzResultCodes.h"
#include "KzSettingsTestSupport.h"

namespace {

using SettingsThroughCentralManager = CKzSettingsTest;

IUnknown* Identity(IUnknown* object)
{
    IUnknown* identity = nullptr;
    if (!object || FAILED(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity))))
        return nullptr;
    identity->Release();
    return identity;
}

TEST_F(SettingsThroughCentralManager, TheSingletonsHandOutOneInitialisedObject)
{
    CKzInternalManagerSingleton* internal = CKzInternalManagerSingleton::GetInstance();
    ASSERT_NE(internal, nullptr);
    IKzSettingsManager* settings = internal->GetIKzSettingsManager();
    ASSERT_NE(settings, nullptr);
    IUnknown* identity = Identity(settings);
    EXPECT_EQ(Identity(internal->GetIKzSettingsManager2()), identity);
    EXPECT_EQ(Identity(internal->GetIKzReadOnlySettingsManager()), identity);
    EXPECT_EQ(Identity(internal->GetIKzPerUserSettingsManager()), identity);
    EXPECT_EQ(internal->GetIKzSettingsManager(), settings);

    // Initialize was called once: a second call is refused.
    IKzManagerInitializer* initializer = nullptr;
    ASSERT_EQ(settings->QueryInterface(IID_IKzManagerInitializer, reinterpret_cast<void**>(&initializer)), S_OK);
    EXPECT_EQ(initializer->Initialize(), KZ_E_FAIL);
    initializer->Release();

    // Every other creation in the process gets the same object.
    EXPECT_EQ(Identity(Manager()), identity);

    ASSERT_EQ(settings->SetULong("Central", "v", 42, false), S_OK);
    ULONG value = 0;
    EXPECT_EQ(internal->GetIKzReadOnlySettingsManager()->GetULong("Central", "v", &value, 0), S_OK);
    EXPECT_EQ(value, 42u);
}

} // namespace

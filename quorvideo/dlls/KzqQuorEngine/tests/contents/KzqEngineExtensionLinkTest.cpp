// The link of surfaces, audio samples and pools to the engine's optional extension: each
// creation notice takes one reference that the destruction notice gives back; without an
// extension, or without a creation notice, nothing is called.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <KzUnknown.h>

#include "engine/KzqEngineExtensionLink.h"

namespace
{

class CRecordingExtension : public CKzLightUnknown, public IKzQuorEngineExtension
{
public:
    CRecordingExtension() : CKzLightUnknown(u"RecordingExtension", nullptr) {}
    KZ_DECLARE_IUNKNOWN

    STDMETHODIMP SetEngine(IKzQuorEngine*) override { return Note("SetEngine"); }
    STDMETHODIMP OnEngineDestroyed(IKzQuorEngine*) override { return Note("EngineDestroyed"); }
    STDMETHODIMP OnPoolCreated(IKzAVContentPoolManager*, IKzQuorEngine*) override { return Note("PoolCreated"); }
    STDMETHODIMP OnPoolDestroyed(IKzAVContentPoolManager*, IKzQuorEngine*) override { return Note("PoolDestroyed"); }
    STDMETHODIMP OnSurfaceCreated(IKzSurface*, IKzQuorEngine*) override { return Note("SurfaceCreated"); }
    STDMETHODIMP OnSurfaceDestroyed(IKzSurface*, IKzQuorEngine*, ULONG_PTR value) override
    {
        // The value starts at 0, so a non-zero value read later can only have come through this
        // notice.
        m_value = value;
        return Note("SurfaceDestroyed");
    }
    STDMETHODIMP OnAudioSamplesCreated(IKzAudioSamples*, IKzQuorEngine*) override
    {
        return Note("AudioSamplesCreated");
    }
    STDMETHODIMP OnAudioSamplesDestroyed(IKzAudioSamples*, IKzQuorEngine*) override
    {
        return Note("AudioSamplesDestroyed");
    }

    // The callers do not use the notices' results.
    HRESULT Note(const char* call)
    {
        // Name and count are pushed together, so entry i of one vector belongs to entry i of the
        // other. The failing result below is deliberate input: the link must still count as held
        // after a creation notice that returned E_FAIL.
        m_calls.push_back(call);
        m_references.push_back(static_cast<ULONG>(m_cRef));
        return E_FAIL;
    }

    std::vector<std::string> m_calls;
    std::vector<ULONG> m_references;  // at each call
    ULONG_PTR m_value = 0;
    ULONG References() const { return static_cast<ULONG>(m_cRef); }
};

using Notify = void (*)(CKzqEngineExtensionLink&);

// The two strings must match the names the extension passes to Note, since the tests compare them
// with its log.
struct SPair
{
    const char* created;
    const char* destroyed;
    Notify create;
    Notify destroy;
};

// Null objects and engines will do here because the recording extension ignores those parameters.
// The lambdas capture nothing, which is what lets them convert to the plain function pointers of
// Notify.
const SPair kPairs[] = {
    {"SurfaceCreated", "SurfaceDestroyed", [](CKzqEngineExtensionLink& l) { l.NotifySurfaceCreated(nullptr, nullptr); },
     [](CKzqEngineExtensionLink& l) { l.NotifySurfaceDestroyed(nullptr, nullptr, 42); }},
    {"AudioSamplesCreated", "AudioSamplesDestroyed",
     [](CKzqEngineExtensionLink& l) { l.NotifyAudioSamplesCreated(nullptr, nullptr); },
     [](CKzqEngineExtensionLink& l) { l.NotifyAudioSamplesDestroyed(nullptr, nullptr); }},
    {"PoolCreated", "PoolDestroyed", [](CKzqEngineExtensionLink& l) { l.NotifyPoolCreated(nullptr, nullptr); },
     [](CKzqEngineExtensionLink& l) { l.NotifyPoolDestroyed(nullptr, nullptr); }},
};

TEST(KzqEngineExtensionLink, TheCreationNoticeTakesAReferenceThatTheDestructionNoticeGivesBack)
{
    for (const SPair& pair : kPairs) {
        auto* extension = new CRecordingExtension();
        {
            // Building the link takes no reference: the first notice below still sees a count of
            // 1.
            CKzqEngineExtensionLink link(extension);
            EXPECT_FALSE(link.IsHeld());
            pair.create(link);
            EXPECT_TRUE(link.IsHeld());
            EXPECT_EQ(extension->References(), 2u);
            // A second creation notice is not sent.
            pair.create(link);
            // One destruction notice ends the hold even after two creation calls. Over create,
            // create, destroy, destroy the count goes 1, 2, 2, 1, 1.
            pair.destroy(link);
            EXPECT_FALSE(link.IsHeld());
            pair.destroy(link);
        }
        // Comparing the whole log also proves that the repeated creation and destruction calls
        // left no entry.
        EXPECT_EQ(extension->m_calls, (std::vector<std::string>{pair.created, pair.destroyed})) << pair.created;
        // The notices come before the reference is taken and before it is given back.
        EXPECT_EQ(extension->m_references, (std::vector<ULONG>{1, 2}));
        // Still 1 after the link's destructor, so a reference already given back by the
        // destruction notice is not released twice.
        EXPECT_EQ(extension->References(), 1u);
        extension->NonDelegatingRelease();
    }
}

TEST(KzqEngineExtensionLink, WithoutACreationNoticeTheDestructionIsNotNotified)
{
    for (const SPair& pair : kPairs) {
        auto* extension = new CRecordingExtension();
        {
            CKzqEngineExtensionLink link(extension);
            pair.destroy(link);
        }
        EXPECT_TRUE(extension->m_calls.empty());
        // A link that released without having taken a reference would have brought this below 1.
        EXPECT_EQ(extension->References(), 1u);
        extension->NonDelegatingRelease();
    }
}

TEST(KzqEngineExtensionLink, AnOwnerGoneWithoutItsDestructionNoticeStillGivesTheReferenceBack)
{
    auto* extension = new CRecordingExtension();
    {
        CKzqEngineExtensionLink link(extension);
        // The link leaves its scope while held, so its destructor has to bring the count from 2
        // back to 1. Only the count is checked here, not whether a notice is sent.
        link.NotifySurfaceCreated(nullptr, nullptr);
    }
    EXPECT_EQ(extension->References(), 1u);
    extension->NonDelegatingRelease();
}

TEST(KzqEngineExtensionLink, WithoutAnExtensionNothingIsCalled)
{
    for (const SPair& pair : kPairs) {
        CKzqEngineExtensionLink link(nullptr);
        pair.create(link);
        // With a null extension the creation call must not mark the link as held, and the
        // destruction call that follows must be harmless too.
        EXPECT_FALSE(link.IsHeld());
        pair.destroy(link);
        EXPECT_EQ(link.GetExtension(), nullptr);
    }
}

TEST(KzqEngineExtensionLink, TheSurfacesValueIsPassedThrough)
{
    auto* extension = new CRecordingExtension();
    {
        CKzqEngineExtensionLink link(extension);
        // The creation notice has to come first: without it the link would not forward the
        // destruction, and m_value would stay 0.
        link.NotifySurfaceCreated(nullptr, nullptr);
        link.NotifySurfaceDestroyed(nullptr, nullptr, 0xABCD);
    }
    EXPECT_EQ(extension->m_value, 0xABCDu);
    extension->NonDelegatingRelease();
}

}  // namespace

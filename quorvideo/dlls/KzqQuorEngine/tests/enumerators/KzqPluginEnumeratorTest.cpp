#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include <IKzPluginEnumerators.h>
#include <IKzUpscaleToHDEffect.h>
#include <KzResultCodes.h>
#include <KzSmartPtr.h>
#include <KzTestLog.h>
#include <KzqRecordBuilders.h>
#include <winreg.h>

#include "IKzqTestExtensionProbe.h"
#include "KzqStandInComponents.h"
#include "KzqStubEngine.h"
#include "engine/KzqQuorEngine.h"
#include "enumerators/KzqCodecEnumerators.h"
#include "enumerators/KzqEffectEnumerator.h"

namespace {

// A class identifier of the tests: the last byte tells them apart.
CLSID TestClass(BYTE id)
{
    return CLSID{0x3C0D1E2F, 0x4A5B, 0x4C6D, {0x8E, 0x9F, 0xA0, 0xB1, 0xC2, 0xD3, 0xE4, id}};
}

// What one test plug-in answers.
struct SPlugin
{
    HRESULT hrInfo = S_OK;
    BYTE bCpu = 1;
    DWORD dwEffectSize = sizeof(SKzEffectInfo);
    CLSID clsidEffect{};
    ULONG ulFormats = 1;  // frame codec
    BYTE bDecompression = 0;  // video codec
    BYTE bCompression = 0;
    ULONG ulAudioDecompression = 0;  // audio codec
    ULONG ulAudioCompression = 0;
    bool bExFactory = true;  // serves the streaming codec factory
};

// One factory object answering every factory interface as its plug-in says; each record
// carries the plug-in's id in its last byte, so the tests see which record is whose.
class CTestFactory : public IKzEffectRendererFactory, public IKzcCodecFactory, public IKzcCodecFactoryEx
{
public:
    CTestFactory(BYTE id, const SPlugin& plugin) : m_bId(id), m_sPlugin(plugin) {}

    STDMETHODIMP QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_lRef; }
    STDMETHODIMP_(ULONG) Release() override
    {
        const ULONG left = --m_lRef;
        if (left == 0)
            delete this;
        return left;
    }

    STDMETHODIMP CreateEffect(IKzQuorEngine*, ULONG, const ULONG*, IKzEffect**) override { return E_NOTIMPL; }
    STDMETHODIMP GetEffectInfo(IKzQuorEngine*, SKzEffectInfo* info) override
    {
        if (info->dwSize != sizeof *info)
            return KZ_E_INVALID_STRUCTURE_SIZE;
        info->bHasCpuRenderer = m_sPlugin.bCpu;
        info->clsidEffect = m_sPlugin.clsidEffect;
        info->dwSize = m_sPlugin.dwEffectSize;
        info->abReserved[7] = m_bId;
        return m_sPlugin.hrInfo;
    }
    STDMETHODIMP CreateCodec(IKzQuorEngine*, ULONG, IUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP GetCodecInfo(IKzQuorEngine*, SKzCodecInfo* info) override
    {
        if (info->dwSize != sizeof *info || info->ulFormatCount != 0)
            return KZ_E_INVALID_STRUCTURE_SIZE;
        info->ulFormatCount = m_sPlugin.ulFormats;
        info->abFormats[sizeof info->abFormats - 1] = m_bId;
        return m_sPlugin.hrInfo;
    }
    STDMETHODIMP CreateCodecEx(IKzQuorEngine*, ULONG, IUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP GetVideoCodecInfo(IKzQuorEngine*, SKzVideoCodecInfo* info) override
    {
        if (info->dwSize != sizeof *info || info->bDecompressionSupported != 0)
            return KZ_E_INVALID_STRUCTURE_SIZE;
        info->bDecompressionSupported = m_sPlugin.bDecompression;
        info->bCompressionSupported = m_sPlugin.bCompression;
        info->abCompression[sizeof info->abCompression - 1] = m_bId;
        return m_sPlugin.hrInfo;
    }
    STDMETHODIMP GetAudioCodecInfo(IKzQuorEngine*, SKzAudioCodecInfo* info) override
    {
        if (info->dwSize != sizeof *info)
            return KZ_E_INVALID_STRUCTURE_SIZE;
        info->ulDecompressionFormatCount = m_sPlugin.ulAudioDecompression;
        info->ulCompressionFormatCount = m_sPlugin.ulAudioCompression;
        info->abCompression[sizeof info->abCompression - 1] = m_bId;
        return m_sPlugin.hrInfo;
    }

private:
    virtual ~CTestFactory() = default;

    BYTE m_bId;
    SPlugin m_sPlugin;
    ULONG m_lRef = 1;
};

// The installed test plug-ins; a class not among them is not installed.
class CPlugins
{
public:
    void Add(BYTE id, const SPlugin& plugin) { m_aPlugins[id] = plugin; }

    KzqPluginFactoryCreator Creator()
    {
        return [this](REFCLSID classId, REFIID iid, void** factory) -> HRESULT {
            *factory = nullptr;
            const CLSID probe = TestClass(classId.Data4[7]);
            const auto found = m_aPlugins.find(classId.Data4[7]);
            if (!IsEqualGUID(probe, classId) || found == m_aPlugins.end())
                return REGDB_E_CLASSNOTREG;
            if (IsEqualIID(iid, IID_IKzcCodecFactoryEx) && !found->second.bExFactory)
                return E_NOINTERFACE;
            CTestFactory* made = new CTestFactory(found->first, found->second);
            if (IsEqualIID(iid, IID_IKzEffectRendererFactory))
                *factory = static_cast<IKzEffectRendererFactory*>(made);
            else if (IsEqualIID(iid, IID_IKzcCodecFactory))
                *factory = static_cast<IKzcCodecFactory*>(made);
            else
                *factory = static_cast<IKzcCodecFactoryEx*>(made);
            return S_OK;
        };
    }

private:
    std::map<BYTE, SPlugin> m_aPlugins;
};

void WriteList(const WCHAR* key, const WCHAR* value, const std::vector<BYTE>& bytes)
{
    HKEY opened = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &opened, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExW(opened, value, 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    ::RegCloseKey(opened);
}

std::vector<BYTE> ListOf(const std::vector<CLSID>& classes, size_t extraBytes = 0)
{
    std::vector<BYTE> bytes(classes.size() * sizeof(CLSID) + extraBytes, 0x5A);
    if (!classes.empty())
        std::memcpy(bytes.data(), classes.data(), classes.size() * sizeof(CLSID));
    return bytes;
}

void WriteSoftwareScaler(DWORD value)
{
    HKEY opened = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, KZQ_QUOR_SETTINGS_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                &opened, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExW(opened, KZQ_SOFTWARE_SCALER_EFFECT, 0, REG_DWORD, reinterpret_cast<BYTE*>(&value),
                               sizeof value),
              ERROR_SUCCESS);
    ::RegCloseKey(opened);
}

// The ids of an enumerator's records, in order.
template <class TRecord>
std::vector<BYTE> Ids(const std::vector<TRecord>& records)
{
    std::vector<BYTE> ids;
    for (const TRecord& record : records)
        ids.push_back(reinterpret_cast<const BYTE*>(&record)[sizeof(TRecord) - 1]);
    return ids;
}

// Each test runs on a private registry of its own.
class PluginEnumeratorTest : public CKzTestLogTest
{
protected:
    void TearDown() override
    {
        KzRegDenyMachineWrites(FALSE);
        CKzTestLogTest::TearDown();
    }

    template <class TEnumerator, class... TArgs>
    std::vector<BYTE> FillIds(HRESULT expected, ULONG profileType, TArgs... args)
    {
        CKzqProfileStubEngine* engine = new CKzqProfileStubEngine(profileType, 0);
        TEnumerator* enumerator = new TEnumerator();
        EXPECT_EQ(enumerator->Fill(engine, args..., m_oPlugins.Creator()), expected);
        const std::vector<BYTE> ids = Ids(enumerator->Records());
        enumerator->NonDelegatingRelease();
        engine->NonDelegatingRelease();
        return ids;
    }

    CPlugins m_oPlugins;
};

}  // namespace

// The effect list keeps, in list order, the effects the profile can serve: one without a
// CPU renderer only with effect hardware, none whose factory is missing, fails or sets the
// size to 0, and the upscale-to-HD effect in an engine with serializers only while
// "SoftwareScalerEffect" is set.
TEST_F(PluginEnumeratorTest, EffectsAreFilteredByProfileAndSettings)
{
    SPlugin cpu;
    SPlugin gpuOnly;
    gpuOnly.bCpu = 0;
    SPlugin failing;
    failing.hrInfo = E_FAIL;
    SPlugin empty;
    empty.dwEffectSize = 0;
    SPlugin upscale;
    upscale.clsidEffect = CLSID_KzcUpscaleToHDEffect;
    m_oPlugins.Add(1, cpu);
    m_oPlugins.Add(2, gpuOnly);
    m_oPlugins.Add(3, failing);
    m_oPlugins.Add(4, empty);
    m_oPlugins.Add(5, upscale);
    WriteList(KZQ_VIDEO_EFFECT_KEY, KZQ_VIDEO_EFFECT_LIST,
              ListOf({TestClass(5), TestClass(2), TestClass(9), TestClass(1), TestClass(3), TestClass(4)}));
    struct SCase
    {
        ULONG ulProfile;
        bool bSerializers;
        DWORD dwSoftwareScaler;  // 2: value missing
        std::vector<BYTE> abExpected;
    };
    const SCase cases[] = {
        {3, false, 2, {5, 1}},
        {2, false, 2, {5, 2, 1}},
        {8, false, 2, {5, 2, 1}},
        {2, true, 2, {2, 1}},
        {2, true, 0, {2, 1}},
        {2, true, 1, {5, 2, 1}},
        {3, true, 1, {5, 1}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "profile " << c.ulProfile << ", serializers " << c.bSerializers
                                        << ", scaler " << c.dwSoftwareScaler);
        if (c.dwSoftwareScaler != 2)
            WriteSoftwareScaler(c.dwSoftwareScaler);
        EXPECT_EQ(FillIds<CKzqEffectEnumerator>(S_OK, c.ulProfile, c.bSerializers), c.abExpected);
    }
}

// The codec lists: frame codecs with format entries, streaming video codecs that
// decompress or compress (from the same list: a library with both factories is in both),
// streaming audio codecs with format entries, each kind through its own factory.
TEST_F(PluginEnumeratorTest, CodecsAreListedByWhatTheySupport)
{
    SPlugin frameOnly;
    frameOnly.bExFactory = false;
    SPlugin both;
    both.bDecompression = 1;
    SPlugin noFormats;
    noFormats.ulFormats = 0;
    noFormats.bCompression = 1;
    SPlugin neither;
    neither.ulFormats = 0;
    SPlugin failing;
    failing.hrInfo = KZ_E_FAIL;
    failing.bDecompression = 1;
    SPlugin audioDecoder;
    audioDecoder.ulAudioDecompression = 2;
    SPlugin audioEncoder;
    audioEncoder.ulAudioCompression = 1;
    SPlugin audioNothing;
    for (BYTE id = 1; const SPlugin& plugin : {frameOnly, both, noFormats, neither, failing, audioDecoder,
                                              audioEncoder, audioNothing})
        m_oPlugins.Add(id++, plugin);
    WriteList(KZQ_VIDEO_CODEC_KEY, KZQ_CODEC_LIST,
              ListOf({TestClass(1), TestClass(2), TestClass(3), TestClass(4), TestClass(5), TestClass(30)}));
    WriteList(KZQ_AUDIO_CODEC_KEY, KZQ_CODEC_LIST, ListOf({TestClass(8), TestClass(7), TestClass(6)}));
    EXPECT_EQ(FillIds<CKzqCodecEnumerator>(S_OK, 2), (std::vector<BYTE>{1, 2}));
    EXPECT_EQ(FillIds<CKzqVideoCodecEnumerator>(S_OK, 2), (std::vector<BYTE>{2, 3}));
    EXPECT_EQ(FillIds<CKzqAudioCodecEnumerator>(S_OK, 2), (std::vector<BYTE>{7, 6}));
}

// A list read whole whatever its length: longer than the first read's 15 identifiers, with
// a trailing partial identifier (ignored), empty, or missing.
TEST_F(PluginEnumeratorTest, ListsOfAnyLengthAreReadWhole)
{
    for (BYTE id = 1; id <= 40; ++id)
        m_oPlugins.Add(id, SPlugin{});
    struct SCase
    {
        ULONG ulClasses;
        size_t cbExtra;
        bool bMissing;
    };
    const SCase cases[] = {{17, 0, false}, {15, 0, false}, {16, 0, false}, {14, 0, false}, {3, 7, false},
                           {17, 15, false}, {0, 5, false}, {1, 0, false}, {0, 0, true}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ulClasses << " classes and " << c.cbExtra << " bytes");
        std::vector<CLSID> classes;
        std::vector<BYTE> expected;
        for (ULONG i = 0; i < c.ulClasses; ++i) {
            classes.push_back(TestClass(static_cast<BYTE>(i + 1)));
            expected.push_back(static_cast<BYTE>(i + 1));
        }
        if (c.bMissing) {
            HKEY key = nullptr;
            ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, KZQ_VIDEO_CODEC_KEY, 0, nullptr, 0, KEY_ALL_ACCESS,
                                        nullptr, &key, nullptr),
                      ERROR_SUCCESS);
            ::RegDeleteValueW(key, KZQ_CODEC_LIST);
            ::RegCloseKey(key);
        } else {
            WriteList(KZQ_VIDEO_CODEC_KEY, KZQ_CODEC_LIST, ListOf(classes, c.cbExtra));
        }
        EXPECT_EQ(FillIds<CKzqCodecEnumerator>(S_OK, 2), expected);
    }
}

// A key that is missing and cannot be created: the effect, frame codec and video codec
// fills fail with E_FAIL; the audio codec fill gives an empty list. A profile that cannot
// be read fails the effect fill with KZ_E_FAIL.
TEST_F(PluginEnumeratorTest, MissingKeysAndProfile)
{
    m_oPlugins.Add(1, SPlugin{});
    KzRegDenyMachineWrites(TRUE);
    EXPECT_TRUE(FillIds<CKzqEffectEnumerator>(E_FAIL, 2, false).empty());
    EXPECT_TRUE(FillIds<CKzqCodecEnumerator>(E_FAIL, 2).empty());
    EXPECT_TRUE(FillIds<CKzqVideoCodecEnumerator>(E_FAIL, 2).empty());
    EXPECT_TRUE(FillIds<CKzqAudioCodecEnumerator>(S_OK, 2).empty());
    KzRegDenyMachineWrites(FALSE);

    CKzqProfileStubEngine* engine = new CKzqProfileStubEngine(2, 0, KZ_E_NOT_FOUND);
    CKzqEffectEnumerator* effects = new CKzqEffectEnumerator();
    EXPECT_EQ(effects->Fill(engine, false, m_oPlugins.Creator()), KZ_E_FAIL);
    effects->NonDelegatingRelease();
    engine->NonDelegatingRelease();
}

// Next copies what is left up to the count, Skip moves without a bound, Reset starts
// again; copies have their own cursor over the same records.
TEST_F(PluginEnumeratorTest, NextSkipResetAndCopies)
{
    for (BYTE id = 1; id <= 3; ++id)
        m_oPlugins.Add(id, SPlugin{});
    WriteList(KZQ_VIDEO_EFFECT_KEY, KZQ_VIDEO_EFFECT_LIST, ListOf({TestClass(1), TestClass(2), TestClass(3)}));
    CKzqProfileStubEngine* engine = new CKzqProfileStubEngine(2, 0);
    CKzqEffectEnumerator* embedded = new CKzqEffectEnumerator();
    ASSERT_EQ(embedded->Fill(engine, false, m_oPlugins.Creator()), S_OK);
    CKzqEffectEnumerator* copy = new CKzqEffectEnumerator(*embedded);

    std::vector<SKzEffectInfo> records(10);
    ULONG fetched = 99;
    EXPECT_EQ(copy->Next(10, records.data(), &fetched), S_OK);
    EXPECT_EQ(fetched, 3u);
    EXPECT_EQ(records[2].abReserved[7], 3);
    EXPECT_EQ(records[2].dwSize, sizeof(SKzEffectInfo));
    EXPECT_EQ(copy->Next(1, records.data(), &fetched), KZ_E_END_OF_ENUM);
    EXPECT_EQ(copy->Next(1, nullptr, &fetched), KZ_E_INVALID_PARAMETER);
    // The embedded enumerator's cursor has not moved.
    EXPECT_EQ(embedded->Next(1, records.data(), nullptr), S_OK);
    EXPECT_EQ(records[0].abReserved[7], 1);

    EXPECT_EQ(copy->Reset(), S_OK);
    EXPECT_EQ(copy->Skip(1), S_OK);
    EXPECT_EQ(copy->Next(1, records.data(), &fetched), S_OK);
    EXPECT_EQ(records[0].abReserved[7], 2);
    EXPECT_EQ(copy->Skip(0xFFFFFFFF), S_OK);
    EXPECT_EQ(copy->Skip(5), S_OK);
    EXPECT_EQ(copy->Next(1, records.data(), &fetched), KZ_E_END_OF_ENUM);
    EXPECT_EQ(copy->Reset(), S_OK);
    EXPECT_EQ(copy->Next(2, records.data(), &fetched), S_OK);
    EXPECT_EQ(fetched, 2u);

    TKzSmartPtr<IKzEffectEnumerator> asked;
    EXPECT_EQ(copy->NonDelegatingQueryInterface(IID_IKzEffectEnumerator, reinterpret_cast<void**>(&asked)), S_OK);
    void* other = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(copy->NonDelegatingQueryInterface(IID_IKzCodecEnumerator, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    asked = nullptr;
    copy->NonDelegatingRelease();
    embedded->NonDelegatingRelease();
    engine->NonDelegatingRelease();
}

// Effects made through COM from the classes the private registry has: a class that is not
// registered is passed over, a GPU-only effect needs a profile with effect hardware.
TEST_F(PluginEnumeratorTest, EffectsAreMadeThroughTheRegisteredClasses)
{
    ASSERT_EQ(Registry().Register(KZQ_ENGINE_TEST_EXTENSION_PATH), S_OK);
    WriteList(KZQ_VIDEO_EFFECT_KEY, KZQ_VIDEO_EFFECT_LIST,
              ListOf({CLSID_KzqTestEffectGpuOnly, TestClass(1), CLSID_KzqTestEffectCpu}, 9));
    for (const auto& [profile, expected] : {std::pair<ULONG, size_t>{3, 1}, {8, 2}}) {
        SCOPED_TRACE(profile);
        CKzqProfileStubEngine* engine = new CKzqProfileStubEngine(profile, 0);
        CKzqEffectEnumerator* effects = new CKzqEffectEnumerator();
        EXPECT_EQ(effects->Fill(engine, false), S_OK);
        ASSERT_EQ(effects->Records().size(), expected);
        EXPECT_EQ(effects->Records().back().bHasCpuRenderer, 1);
        effects->NonDelegatingRelease();
        engine->NonDelegatingRelease();
    }
}

// The engine hands out a new copy of its enumerator for each query, each answering its
// interface with the records of the engine's lists and a cursor of its own; a copy
// outlives the engine.
TEST_F(PluginEnumeratorTest, TheEngineHandsOutCopies)
{
    ASSERT_EQ(Registry().Register(KZQ_ENGINE_TEST_EXTENSION_PATH), S_OK);
    WriteList(KZQ_VIDEO_EFFECT_KEY, KZQ_VIDEO_EFFECT_LIST,
              ListOf({CLSID_KzqTestEffectCpu, CLSID_KzqTestEffectGpuOnly, CLSID_KzqTestEffectCpu}));
    CKzqStandInRegistry standIns;
    const SKzQuorEngineCreationDescription description =
        KzqEngineCreationDescription(keKzHardwareProfileReserved, 0);
    HRESULT made = E_FAIL;
    IKzQuorEngine* engine = new CKzqQuorEngine(&description, nullptr, false, &made);
    EXPECT_EQ(made, S_OK);
    IKzEffectEnumerator* first = nullptr;
    IKzEffectEnumerator* second = nullptr;
    EXPECT_EQ(engine->QueryInterface(IID_IKzEffectEnumerator, reinterpret_cast<void**>(&first)), S_OK);
    EXPECT_EQ(engine->QueryInterface(IID_IKzEffectEnumerator, reinterpret_cast<void**>(&second)), S_OK);
    for (const IID* iid : {&IID_IKzCodecEnumerator, &IID_IKzVideoCodecEnumerator, &IID_IKzAudioCodecEnumerator}) {
        IUnknown* enumerator = nullptr;
        ASSERT_EQ(engine->QueryInterface(*iid, reinterpret_cast<void**>(&enumerator)), S_OK);
        IUnknown* again = nullptr;
        EXPECT_EQ(enumerator->QueryInterface(*iid, reinterpret_cast<void**>(&again)), S_OK);
        EXPECT_EQ(again, enumerator);
        again->Release();
        EXPECT_EQ(enumerator->Release(), 0u);
    }
    engine->Release();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    // The reserved profile has effect hardware: all three are listed.
    SKzEffectInfo records[4];
    ULONG fetched = 0;
    EXPECT_EQ(first->Next(2, records, &fetched), S_OK);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(second->Next(4, records, &fetched), S_OK);
    EXPECT_EQ(fetched, 3u);
    EXPECT_EQ(records[1].bHasCpuRenderer, 0);
    EXPECT_EQ(first->Next(4, records, &fetched), S_OK);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(first->Next(1, records, &fetched), KZ_E_END_OF_ENUM);
    EXPECT_EQ(first->Release(), 0u);
    EXPECT_EQ(second->Release(), 0u);
}

/*
 * Fills the three codec enumerators through one shared routine, which reads a class list from the
 * registry, asks each plug-in's factory for its capabilities and appends the records that pass a
 * test. The Fill methods supply the key, the factory interface, the query, the test and whether a
 * key failure is an error. A plug-in that cannot be created or whose query fails is skipped, so
 * S_OK says nothing about single codecs. Records stay in registry order.
 */
#include "enumerators/KzqCodecEnumerators.h"

#include <memory>
#include <new>

namespace {

// Every class of a list, each through its factory: the factory's record when it answers
// and keeps the record. The record is zero-filled with its size set before the call.
template <class TFactory, class TRecord, class TAsk, class TKeep>
HRESULT FillFromList(const WCHAR* path, bool failWithoutKey, REFIID iid, const KzqPluginFactoryCreator& create,
                     std::vector<TRecord>* records, TAsk ask, TKeep keep)
{
    HKEY key = nullptr;
    if (FAILED(KzqOpenPluginKey(path, &key)))
        return failWithoutKey ? E_FAIL : S_OK;
    // The identifiers are copied out, so the key can be closed before any plug-in code runs.
    const std::vector<CLSID> classes = KzqReadClassList(key, KZQ_CODEC_LIST);
    ::RegCloseKey(key);
    // The records are large: one on the heap serves every factory.
    std::unique_ptr<TRecord> record(new (std::nothrow) TRecord);
    if (!record)
        return KZ_E_OUT_OF_MEMORY;
    for (const CLSID& classId : classes) {
        TFactory* factory = nullptr;
        if (FAILED(create(classId, iid, reinterpret_cast<void**>(&factory))) || factory == nullptr)
            continue;
        // The buffer is reused, so without clearing it a factory that fills only some fields would
        // show the previous codec's values.
        std::memset(record.get(), 0, sizeof(TRecord));
        record->dwSize = sizeof(TRecord);
        const HRESULT hr = ask(factory, record.get());
        factory->Release();
        if (SUCCEEDED(hr) && keep(*record))
            records->push_back(*record);
    }
    return S_OK;
}

}  // namespace

HRESULT CKzqCodecEnumerator::Fill(IKzQuorEngine* engine, const KzqPluginFactoryCreator& create)
{
    return FillFromList<IKzcCodecFactory>(
        KZQ_VIDEO_CODEC_KEY, true, IID_IKzcCodecFactory, create, &m_asRecords,
        [engine](IKzcCodecFactory* factory, SKzCodecInfo* info) { return factory->GetCodecInfo(engine, info); },
        [](const SKzCodecInfo& info) { return info.ulFormatCount != 0; });
}

HRESULT CKzqVideoCodecEnumerator::Fill(IKzQuorEngine* engine, const KzqPluginFactoryCreator& create)
{
    // Same key as the frame codecs but another interface: a class that does not offer it fails in
    // create and is skipped.
    return FillFromList<IKzcCodecFactoryEx>(
        KZQ_VIDEO_CODEC_KEY, true, IID_IKzcCodecFactoryEx, create, &m_asRecords,
        [engine](IKzcCodecFactoryEx* factory, SKzVideoCodecInfo* info) {
            return factory->GetVideoCodecInfo(engine, info);
        },
        [](const SKzVideoCodecInfo& info) { return info.bDecompressionSupported != 0 || info.bCompressionSupported != 0; });
}

HRESULT CKzqAudioCodecEnumerator::Fill(IKzQuorEngine* engine, const KzqPluginFactoryCreator& create)
{
    return FillFromList<IKzcCodecFactoryEx>(
        KZQ_AUDIO_CODEC_KEY, false, IID_IKzcCodecFactoryEx, create, &m_asRecords,
        [engine](IKzcCodecFactoryEx* factory, SKzAudioCodecInfo* info) {
            return factory->GetAudioCodecInfo(engine, info);
        },
        [](const SKzAudioCodecInfo& info) {
            // One direction is enough: 0 decompression and 2 compression formats are kept, 0 and 0
            // are dropped.
            return info.ulDecompressionFormatCount != 0 || info.ulCompressionFormatCount != 0;
        });
}

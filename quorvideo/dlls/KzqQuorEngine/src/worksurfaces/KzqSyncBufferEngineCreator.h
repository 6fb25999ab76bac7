// The engine's synchronous host buffer engines, one per priority of the engine's third
// list (at most four), made through the synchronous buffer engine factory class and
// handed out by index. Without the factory class, or when one engine cannot be made, the
// creator reports the failure and holds nothing.
#pragma once

#include <functional>

#include <IKzQuorEngine.h>
#include <IKzSyncBufferEngine.h>
#include <KzQuorEngineRecords.h>

class CKzqSyncBufferEngineCreator
{
public:
    // The engines held at most; further priorities of a longer list are not served.
    static constexpr ULONG kMaximumEngines = 4;

    // Creates the factory by class identifier and interface (CoCreateInstance of an
    // in-process server unless a caller gives its own).
    using FactoryCreator = std::function<HRESULT(REFCLSID classId, REFIID iid, void** factory)>;
    static HRESULT CreateInprocFactory(REFCLSID classId, REFIID iid, void** factory);

    // Makes one engine per priority, in order; *result is S_OK or the first failure (the
    // engines made before it are released again).
    CKzqSyncBufferEngineCreator(IKzQuorEngine* engine, const SKzThreadPriorityList& priorities, HRESULT* result,
                                const FactoryCreator& create = CreateInprocFactory);
    ~CKzqSyncBufferEngineCreator();
    CKzqSyncBufferEngineCreator(const CKzqSyncBufferEngineCreator&) = delete;
    CKzqSyncBufferEngineCreator& operator=(const CKzqSyncBufferEngineCreator&) = delete;

    // The engine of that index with a new reference; KZ_E_INVALID_PARAMETER for a null
    // output or an index without an engine.
    HRESULT GetSyncBufferEngine(IKzSyncBufferEngine** syncEngine, ULONG index) const;
    ULONG GetCount() const { return m_ulCount; }

private:
    void ReleaseEngines();

    IKzSyncBufferEngine* m_apEngines[kMaximumEngines];
    ULONG m_ulCount;
};

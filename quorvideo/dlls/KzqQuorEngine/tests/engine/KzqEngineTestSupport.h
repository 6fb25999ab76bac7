// What the engine tests share: engines built directly on a profile, held by a releasing
// holder; their creation records and the host contents' come from KzqRecordBuilders.h.
// The holder puts the stand-in components in the process's registry for the engine's
// life, since an engine on the reserved profile needs its required components.
#pragma once

#include <memory>

#include <IKzQuorEngine.h>
#include <IKzQuorEngineCreator.h>
#include <KzAVContentRecords.h>
#include <KzqRecordBuilders.h>

#include "KzqStandInComponents.h"

class CKzqQuorEngine;

// An engine and its construction result; releases the engine at the end of its scope.
class CKzqTestEngine
{
public:
    explicit CKzqTestEngine(ULONG profileType, ULONG boardIndex = 0);
    // The same from a creation record given whole (or none), made by a creator (or none)
    // on which the engine is given one reference, as the creator takes it for its engines.
    explicit CKzqTestEngine(const SKzQuorEngineCreationDescription* description,
                            IKzQuorEngineCreator* creator = nullptr);
    ~CKzqTestEngine();
    CKzqTestEngine(const CKzqTestEngine&) = delete;
    CKzqTestEngine& operator=(const CKzqTestEngine&) = delete;

    HRESULT Result() const { return m_hrConstruction; }
    IKzQuorEngine* operator->() const { return m_pEngine; }
    IKzQuorEngine* Get() const { return m_pEngine; }
    CKzqQuorEngine* Object() const;
    // Releases the engine before the end of the scope.
    void Release();

private:
    // Made first and gone last: the engine's components come from its registry.
    std::unique_ptr<CKzqStandInRegistry> m_pStandIns;
    IKzQuorEngine* m_pEngine;
    HRESULT m_hrConstruction;
};

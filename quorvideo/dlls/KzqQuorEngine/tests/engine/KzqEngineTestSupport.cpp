#include "KzqEngineTestSupport.h"

#include <KzResultCodes.h>
#include <KzqRecordBuilders.h>

#include "engine/KzqQuorEngine.h"

CKzqTestEngine::CKzqTestEngine(ULONG profileType, ULONG boardIndex)
    : m_pStandIns(std::make_unique<CKzqStandInRegistry>())
    , m_pEngine(nullptr)
    , m_hrConstruction(KZ_E_FAIL)
{
    const SKzQuorEngineCreationDescription description = KzqEngineCreationDescription(profileType, boardIndex);
    m_pEngine = new CKzqQuorEngine(&description, nullptr, false, &m_hrConstruction);
}

CKzqTestEngine::CKzqTestEngine(const SKzQuorEngineCreationDescription* description, IKzQuorEngineCreator* creator)
    : m_pStandIns(std::make_unique<CKzqStandInRegistry>())
    , m_pEngine(nullptr)
    , m_hrConstruction(KZ_E_FAIL)
{
    if (creator)
        creator->AddRef();
    m_pEngine = new CKzqQuorEngine(description, creator, false, &m_hrConstruction);
}

CKzqTestEngine::~CKzqTestEngine()
{
    Release();
}

CKzqQuorEngine* CKzqTestEngine::Object() const
{
    return static_cast<CKzqQuorEngine*>(m_pEngine);
}

void CKzqTestEngine::Release()
{
    if (m_pEngine)
        m_pEngine->Release();
    // Cleared so that the destructor does nothing after an explicit Release.
    m_pEngine = nullptr;
}

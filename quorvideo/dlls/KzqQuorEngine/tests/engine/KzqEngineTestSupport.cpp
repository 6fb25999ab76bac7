#include "KzqEngineTestSupport.h"

#include <KzResultCodes.h>
#include <KzqRecordBuilders.h>

#include "engine/KzqQuorEngine.h"

CKzqTestEngine::CKzqTestEngine(ULONG profileType, ULONG boardIndex)
    : m_pEngine(nullptr)
    , m_hrConstruction(KZ_E_FAIL)
{
    const SKzQuorEngineCreationDescription description = KzqEngineCreationDescription(profileType, boardIndex);
    m_pEngine = new CKzqQuorEngine(&description, nullptr, false, &m_hrConstruction);
}

CKzqTestEngine::CKzqTestEngine(const SKzQuorEngineCreationDescription* description)
    : m_pEngine(nullptr)
    , m_hrConstruction(KZ_E_FAIL)
{
    m_pEngine = new CKzqQuorEngine(description, nullptr, false, &m_hrConstruction);
}

CKzqTestEngine::~CKzqTestEngine()
{
    if (m_pEngine)
        m_pEngine->Release();
}

// Debug managers, sections and the driver's global debug manager.
#include <cstdio>
#include <cstring>

#include "KzkDebug.h"
#include "KzkString.h"

namespace {

// The driver's global debug manager, its "Global" section and their users.
volatile LONG g_debugReferences = 0;
CKzkDebugManager* g_globalManager = nullptr;
CKzkDebugSection* g_globalSection = nullptr;

void CopyName(char* target, const char* name)
{
    CKzkStringBuffer text(target, kKzkDebugNameLength + 1);
    text.Assign(name != nullptr ? name : "");
}

} // namespace

void KzkDebugAcquire(const char* name, ULONG levelMask, ULONG prefixMask, ULONG output)
{
    if (InterlockedIncrement(&g_debugReferences) != 1)
        return;
    g_globalManager = new CKzkDebugManager(name, levelMask, prefixMask, output);
    if (g_globalManager != nullptr)
        g_globalSection = new CKzkKernelDebugSection(g_globalManager, "Global");
}

void KzkDebugRelease()
{
    if (InterlockedDecrement(&g_debugReferences) != 0)
        return;
    delete g_globalSection;
    g_globalSection = nullptr;
    delete g_globalManager;
    g_globalManager = nullptr;
}

CKzkDebugManager* KzkGlobalDebugManager()
{
    return g_globalManager;
}

CKzkDebugSection* KzkGlobalDebugSection()
{
    return g_globalSection;
}

CKzkDebugManagerRef::CKzkDebugManagerRef()
{
    KzkDebugAcquire(nullptr, kKzkDefaultLevelMask, kKzkDefaultPrefixMask, kKzkDefaultOutput);
}

CKzkDebugManagerRef::~CKzkDebugManagerRef()
{
    KzkDebugRelease();
}

CKzkDebugManager::CKzkDebugManager(const char* name, ULONG levelMask, ULONG prefixMask, ULONG output)
    : m_levelMask(levelMask), m_prefixMask(prefixMask), m_output(output), m_lock(keKzkLockSpin),
      m_sections(KzkNonPagedAllocator())
{
    CopyName(m_name, name);
}

CKzkDebugManager::~CKzkDebugManager()
{
    // A section that outlives its manager is a fault of its owner: say so through it.
    for (auto* node = m_sections.Head(); node != nullptr; node = node->next) {
        CKzkDebugSection* section = node->payload.section;
        section->Print(2, "This debug section has not been released!!!");
        // The section may outlive this manager: it must not reach it again.
        section->m_registered = 0;
        section->m_manager = nullptr;
    }
    m_sections.RemoveAll();
}

void CKzkDebugManager::SetName(const char* name)
{
    CopyName(m_name, name);
}

bool CKzkDebugManager::Register(CKzkDebugSection* section)
{
    CKzkLockGuard guard(m_lock);
    for (auto* node = m_sections.Head(); node != nullptr; node = node->next) {
        // A name registered already: the new section keeps its defaults, unreachable.
        if (std::strcmp(node->payload.section->Name(), section->Name()) == 0)
            return false;
    }
    // The manager's values are taken even when no node is left for the section.
    section->m_levelMask = m_levelMask;
    section->m_prefixMask = m_prefixMask;
    section->m_output = m_output;
    return m_sections.Append(SKzkDebugSectionNode{section});
}

void CKzkDebugManager::Unregister(CKzkDebugSection* section)
{
    CKzkLockGuard guard(m_lock);
    for (auto* node = m_sections.Head(); node != nullptr; node = node->next) {
        if (node->payload.section == section) {
            m_sections.Remove(node);
            return;
        }
    }
}

ULONG CKzkDebugManager::SectionCount()
{
    CKzkLockGuard guard(m_lock);
    return m_sections.Count();
}

bool CKzkDebugManager::WithSection(ULONG position, void (*visit)(CKzkDebugSection*, void*), void* context)
{
    CKzkLockGuard guard(m_lock);
    ULONG index = 0;
    for (auto* node = m_sections.Head(); node != nullptr; node = node->next, ++index) {
        if (index == position) {
            visit(node->payload.section, context);
            return true;
        }
    }
    return false;
}

void CKzkDebugManager::ForEachSection(void (*visit)(CKzkDebugSection*, void*), void* context)
{
    CKzkLockGuard guard(m_lock);
    for (auto* node = m_sections.Head(); node != nullptr; node = node->next)
        visit(node->payload.section, context);
}

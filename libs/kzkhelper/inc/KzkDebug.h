// Debug output: managers that hold named sections, each section printing lines to the
// kernel debugger under its own level mask, prefix mask and output selector.
#pragma once

#include <wdm.h>

#include "KzkList.h"
#include "KzkLock.h"

class CKzkDebugSection;

constexpr ULONG kKzkDebugNameLength = 10;
constexpr ULONG kKzkDefaultLevelMask = 7;
constexpr ULONG kKzkDefaultPrefixMask = 3;
constexpr ULONG kKzkDefaultOutput = 0;

// Prefix bits of the line format.
constexpr ULONG kKzkPrefixManager = 0x01;
constexpr ULONG kKzkPrefixSection = 0x02;
constexpr ULONG kKzkPrefixIrql = 0x04;
constexpr ULONG kKzkPrefixCounter = 0x08;
constexpr ULONG kKzkPrefixProcessor = 0x10;

struct SKzkDebugSectionNode {
    CKzkDebugSection* section;
};

class CKzkDebugManager : public CKzkPoolObject {
public:
    CKzkDebugManager(const char* name, ULONG levelMask, ULONG prefixMask, ULONG output);
    // Warns through each section still registered, then frees the list.
    ~CKzkDebugManager() override;

    // Copies at most 10 characters.
    void SetName(const char* name);
    const char* Name() const { return m_name; }
    ULONG LevelMask() const { return m_levelMask; }
    ULONG PrefixMask() const { return m_prefixMask; }
    ULONG Output() const { return m_output; }

    // Registration of sections (the section constructor and destructor call these).
    bool Register(CKzkDebugSection* section);
    void Unregister(CKzkDebugSection* section);
    // Under the manager's lock: the number of registered sections, and the one at a
    // position (0 = first) or null.
    ULONG SectionCount();
    // Calls visit(section, context) for the section at position, under the lock; false
    // when there is none.
    bool WithSection(ULONG position, void (*visit)(CKzkDebugSection*, void*), void* context);
    // Calls visit for every registered section, under the lock.
    void ForEachSection(void (*visit)(CKzkDebugSection*, void*), void* context);

private:
    friend class CKzkDebugSection;
    char m_name[kKzkDebugNameLength + 1];
    ULONG m_levelMask;
    ULONG m_prefixMask;
    ULONG m_output;
    CKzkLock m_lock;
    CKzkList<SKzkDebugSectionNode> m_sections;
};

class CKzkDebugSection : public CKzkPoolObject {
public:
    // Registers with the manager unless a section of the same name is registered there.
    CKzkDebugSection(CKzkDebugManager* manager, const char* name);
    ~CKzkDebugSection() override;

    virtual void Output(ULONG level, const char* text) = 0;

    // Formats at most 120 characters and hands them to Output when the level is enabled.
    void Print(ULONG level, const char* format, ...) __attribute__((format(printf, 3, 4)));

    const char* Name() const { return m_name; }
    CKzkDebugManager* Manager() const { return m_manager; }
    bool IsRegistered() const { return m_registered != 0; }

    ULONG m_levelMask;
    ULONG m_prefixMask;
    ULONG m_output;
    // Output targets written by the framework control code; the output path ignores them.
    ULONGLONG m_target1 = 0;
    ULONGLONG m_target2 = 0;

private:
    friend class CKzkDebugManager;
    CKzkDebugManager* m_manager;
    char m_name[kKzkDebugNameLength + 1];
    UCHAR m_registered = 0;
};

// The framework's section: prints each line to the kernel debugger.
class CKzkKernelDebugSection : public CKzkDebugSection {
public:
    CKzkKernelDebugSection(CKzkDebugManager* manager, const char* name) : CKzkDebugSection(manager, name) {}
    void Output(ULONG level, const char* text) override;
};

// Holds a reference on the driver's global debug manager for its lifetime.
class CKzkDebugManagerRef {
public:
    CKzkDebugManagerRef();
    ~CKzkDebugManagerRef();
    CKzkDebugManagerRef(const CKzkDebugManagerRef&) = delete;
    CKzkDebugManagerRef& operator=(const CKzkDebugManagerRef&) = delete;
};

// References the driver's global debug manager; the first reference creates it and its
// "Global" section with the given values, the last release deletes both.
void KzkDebugAcquire(const char* name, ULONG levelMask, ULONG prefixMask, ULONG output);
void KzkDebugRelease();
CKzkDebugManager* KzkGlobalDebugManager();
CKzkDebugSection* KzkGlobalDebugSection();

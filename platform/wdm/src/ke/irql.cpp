// The IRQL of each thread. Every thread starts at PASSIVE_LEVEL; the DPC thread runs its
// DPCs at DISPATCH_LEVEL. Nothing is masked in a user-mode process, so the level is
// bookkeeping that the rules are checked against.
#include <cstdio>

#include "ke/irql.h"
#include "kzwdm/ke.h"
#include "core/tls.h"

namespace {

// The level belongs to the calling thread alone, so it needs no lock, and raising it does not hold
// up other threads.
thread_local KIRQL t_irql KZ_WDM_TLS = PASSIVE_LEVEL;
thread_local LONG t_criticalRegion KZ_WDM_TLS = 0;

const char* LevelName(KIRQL irql)
{
    switch (irql) {
    case PASSIVE_LEVEL:
        return "PASSIVE_LEVEL";
    case APC_LEVEL:
        return "APC_LEVEL";
    case DISPATCH_LEVEL:
        return "DISPATCH_LEVEL";
    case HIGH_LEVEL:
        return "HIGH_LEVEL";
    default:
        return "device level";
    }
}

} // namespace

namespace kzwdm {

void SetCurrentIrql(KIRQL irql) { t_irql = irql; }

// A level equal to maximum passes. The text in what opens the message: "called" at DISPATCH_LEVEL
// with a maximum of PASSIVE_LEVEL gives "called at IRQL 2 (DISPATCH_LEVEL); allowed at most 0
// (PASSIVE_LEVEL)".
void RequireIrqlAtMost(KIRQL maximum, const char* routine, const char* what)
{
    if (t_irql <= maximum)
        return;
    char rule[200];
    std::snprintf(rule, sizeof rule, "%s at IRQL %u (%s); allowed at most %u (%s)", what, t_irql, LevelName(t_irql),
                  maximum, LevelName(maximum));
    KzWdmRuleViolation(routine, rule, IRQL_NOT_LESS_OR_EQUAL, t_irql, maximum);
}

} // namespace kzwdm

void KzWdmRequireIrqlAtMost(KIRQL maximum, const char* routine)
{
    kzwdm::RequireIrqlAtMost(maximum, routine, "called");
}

KIRQL NTAPI KeGetCurrentIrql() { return t_irql; }

KIRQL NTAPI KfRaiseIrql(KIRQL newIrql)
{
    const KIRQL old = t_irql;
    // Raising to the current level is legal: from 2 to 2 just returns 2. That lets
    // KeRaiseIrqlToDpcLevel be called at DISPATCH_LEVEL.
    if (newIrql < old || newIrql > HIGH_LEVEL) {
        char rule[120];
        std::snprintf(rule, sizeof rule, "raising from IRQL %u to the lower or invalid IRQL %u", old, newIrql);
        KzWdmRuleViolation("KeRaiseIrql", rule, IRQL_NOT_GREATER_OR_EQUAL, old, newIrql);
    }
    t_irql = newIrql;
    return old;
}

void NTAPI KeLowerIrql(KIRQL newIrql)
{
    // An equal level passes here too, so the lower that undoes a raise from 2 to 2 is accepted.
    if (newIrql > t_irql) {
        char rule[120];
        std::snprintf(rule, sizeof rule, "lowering from IRQL %u to the higher IRQL %u", t_irql, newIrql);
        KzWdmRuleViolation("KeLowerIrql", rule, IRQL_NOT_LESS_OR_EQUAL, t_irql, newIrql);
    }
    t_irql = newIrql;
}

KIRQL NTAPI KeRaiseIrqlToDpcLevel() { return KfRaiseIrql(DISPATCH_LEVEL); }

void NTAPI KeEnterCriticalRegion() { ++t_criticalRegion; }

void NTAPI KeLeaveCriticalRegion()
{
    // Checked before the decrement, since a count of 0 has no enter left to undo. Regions nest:
    // after two enters, one leave still keeps the count above 0.
    if (t_criticalRegion <= 0)
        KzWdmRuleViolation("KeLeaveCriticalRegion", "leaving a critical region that was not entered",
                           APC_INDEX_MISMATCH);
    --t_criticalRegion;
}

// Either cause is enough: a critical region at PASSIVE_LEVEL, or APC_LEVEL and above with no
// region entered.
BOOLEAN NTAPI KeAreApcsDisabled() { return t_criticalRegion > 0 || t_irql >= APC_LEVEL; }

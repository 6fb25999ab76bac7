/*
 * Storage for the factory-template table and its entry count; clearing resets both, and adding to
 * a full table throws before anything is written.
 */
#include "KzTestTable.h"

#include <stdexcept>

SKzFactoryTemplate g_KzFactoryTemplates[kKzTestTableCapacity] = {};
INT g_cKzFactoryTemplates = 0;

void KzClearTestTable()
{
    for (SKzFactoryTemplate& entry : g_KzFactoryTemplates)
        entry = {};
    g_cKzFactoryTemplates = 0;
}

INT KzAddTestEntry(const SKzFactoryTemplate& entry)
{
    if (g_cKzFactoryTemplates >= kKzTestTableCapacity)
        throw std::length_error("test table full");
    g_KzFactoryTemplates[g_cKzFactoryTemplates] = entry;
    return g_cKzFactoryTemplates++;
}

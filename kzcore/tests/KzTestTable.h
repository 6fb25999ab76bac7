// The factory-template table of the common library's unit tests: test programs that
// reach the module-wide functions define it here, and each test fills it as it needs.
#pragma once

#include "KzFactoryTemplate.h"

// {C40464B5-F2C4-4799-A245-B4000DADB9F2}
KZ_DEFINE_GUID(CLSID_KzTestFirst, 0xC40464B5, 0xF2C4, 0x4799, 0xA2, 0x45, 0xB4, 0x00, 0x0D, 0xAD, 0xB9, 0xF2);
// {A0E50037-A1E8-444C-8D3A-AEF58127EFA1}
KZ_DEFINE_GUID(CLSID_KzTestSecond, 0xA0E50037, 0xA1E8, 0x444C, 0x8D, 0x3A, 0xAE, 0xF5, 0x81, 0x27, 0xEF, 0xA1);
// {FE616BF8-F2A6-4DC2-ADAA-40920FE9683E}
KZ_DEFINE_GUID(CLSID_KzTestThird, 0xFE616BF8, 0x2A6, 0x4DC2, 0xAD, 0xAA, 0x40, 0x92, 0x0F, 0xE9, 0x68, 0x3E);
// Served by no table. {F23FCDE6-4CED-44A6-B783-6DEB4DB46EA3}
KZ_DEFINE_GUID(CLSID_KzTestMissing, 0xF23FCDE6, 0x4CED, 0x44A6, 0xB7, 0x83, 0x6D, 0xEB, 0x4D, 0xB4, 0x6E, 0xA3);

constexpr INT kKzTestTableCapacity = 8;

// Empties the table.
void KzClearTestTable();
// Appends an entry; returns its index.
INT KzAddTestEntry(const SKzFactoryTemplate& entry);

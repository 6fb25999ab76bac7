// The message manager's interfaces as the central manager hands them out. The message
// manager itself (per-thread message stacks) is a library of its own.
#pragma once

#include <unknwn.h>

// The message manager class. {F1407402-96E7-497E-BA73-778F45C30077}
KZ_DEFINE_GUID(CLSID_KzMessageManager, 0xF1407402, 0x96E7, 0x497E, 0xBA, 0x73, 0x77, 0x8F, 0x45, 0xC3, 0x00, 0x77);
// {028E1408-7D60-4FD0-8839-CA2A695F1550}
KZ_DEFINE_GUID(IID_IKzMessageManagerInternal, 0x028E1408, 0x7D60, 0x4FD0, 0x88, 0x39, 0xCA, 0x2A, 0x69, 0x5F, 0x15, 0x50);
// {9E1C3E1D-C1D7-4619-B8C4-E6A82973B1F9}
KZ_DEFINE_GUID(IID_IKzMessageManager, 0x9E1C3E1D, 0xC1D7, 0x4619, 0xB8, 0xC4, 0xE6, 0xA8, 0x29, 0x73, 0xB1, 0xF9);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzMessageManagerInternal : public IUnknown
{
};

interface IKzMessageManager : public IUnknown
{
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

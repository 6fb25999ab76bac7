// The settings manager's four interfaces as the central manager hands them out. The
// settings manager (one object per process, over the registry) is a library of its own.
#pragma once

#include <unknwn.h>

// The settings manager class. {F89F79DC-9F61-4606-AC2C-744F64E91ACC}
KZ_DEFINE_GUID(CLSID_KzSettingsManager, 0xF89F79DC, 0x9F61, 0x4606, 0xAC, 0x2C, 0x74, 0x4F, 0x64, 0xE9, 0x1A, 0xCC);
// {41827AA9-11B6-4026-B586-422D62C6E1FB}
KZ_DEFINE_GUID(IID_IKzSettingsManager, 0x41827AA9, 0x11B6, 0x4026, 0xB5, 0x86, 0x42, 0x2D, 0x62, 0xC6, 0xE1, 0xFB);
// {C65363B5-19B1-4030-9BBC-796A365CF234}
KZ_DEFINE_GUID(IID_IKzReadOnlySettingsManager, 0xC65363B5, 0x19B1, 0x4030, 0x9B, 0xBC, 0x79, 0x6A, 0x36, 0x5C, 0xF2, 0x34);
// {BCD9C8BF-27A2-4146-8C91-941CE91C6692}
KZ_DEFINE_GUID(IID_IKzPerUserSettingsManager, 0xBCD9C8BF, 0x27A2, 0x4146, 0x8C, 0x91, 0x94, 0x1C, 0xE9, 0x1C, 0x66, 0x92);
// {F4A8026E-3AF3-4B0D-BA9A-5DA47FD7A566}
KZ_DEFINE_GUID(IID_IKzSettingsManager2, 0xF4A8026E, 0x3AF3, 0x4B0D, 0xBA, 0x9A, 0x5D, 0xA4, 0x7F, 0xD7, 0xA5, 0x66);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzSettingsManager : public IUnknown
{
};

interface IKzReadOnlySettingsManager : public IUnknown
{
};

interface IKzPerUserSettingsManager : public IUnknown
{
};

interface IKzSettingsManager2 : public IUnknown
{
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

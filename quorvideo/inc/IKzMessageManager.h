// The message manager's interfaces: components post the errors worth keeping as message
// records (IKzMessage, see KzMessage.h) with their source position; each thread's last
// messages are kept in a bounded stack that can be read back, handed to another thread
// (message contexts) or dumped.
#pragma once

#include <unknwn.h>

#include "IKzLogManager.h"

// The message manager class, "OrluneVideo Message Manager". {F1407402-96E7-497E-BA73-778F45C30077}
KZ_DEFINE_GUID(CLSID_KzMessageManager, 0xF1407402, 0x96E7, 0x497E, 0xBA, 0x73, 0x77, 0x8F, 0x45, 0xC3, 0x00, 0x77);
// {028E1408-7D60-4FD0-8839-CA2A695F1550}
KZ_DEFINE_GUID(IID_IKzMessageManagerInternal, 0x028E1408, 0x7D60, 0x4FD0, 0x88, 0x39, 0xCA, 0x2A, 0x69, 0x5F, 0x15, 0x50);
// {9E1C3E1D-C1D7-4619-B8C4-E6A82973B1F9}
KZ_DEFINE_GUID(IID_IKzMessageManager, 0x9E1C3E1D, 0xC1D7, 0x4619, 0xB8, 0xC4, 0xE6, 0xA8, 0x29, 0x73, 0xB1, 0xF9);

interface IKzMessage;
struct SKzMessageDetails;

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// One thread's last messages. Slot 0 keeps the first message since the last reset; the
// other slots cycle through the newest ones. Messages handed out are the stack's own
// slots (no reference added), valid until the slot is written again.
interface IKzMessageStack : public IUnknown
{
    STDMETHOD(Reset)() PURE;
    STDMETHOD(GetFirst)(IKzMessage** message) PURE;
    STDMETHOD(GetTop)(IKzMessage** message) PURE;
    STDMETHOD(GetPrevious)(IKzMessage** message) PURE;
    STDMETHOD(GetNext)(IKzMessage** message) PURE;
    STDMETHOD(Push)(IKzMessage* message, const SKzMessageDetails* details) PURE;
    STDMETHOD(DumpMessageContent)(IKzLogManager* logManager, DWORD moduleId, DWORD area) PURE;
};

interface IKzMessageManagerInternal : public IUnknown
{
    STDMETHOD(ReportMessage)(IKzMessage* message, DWORD moduleId, DWORD area, LPCSTR text, LPCSTR sourceFile,
                             INT line) PURE;
    STDMETHOD_(void, ReleaseThreadMessageStack)() PURE;
    STDMETHOD(GetLastMessage)(IKzMessage** message) PURE;
    STDMETHOD(GetMessageStack)(IKzMessageStack** stack) PURE;
    STDMETHOD(DetachMessageContext)(USHORT* contextId) PURE;
    STDMETHOD(AttachMessageContext)(USHORT contextId) PURE;
    STDMETHOD(DumpMessageStacks)(HANDLE file) PURE;
};

interface IKzMessageManager : public IUnknown
{
    STDMETHOD_(void, ReleaseThreadMessageStack)() PURE;
    STDMETHOD(GetLastMessage)(IKzMessage** message) PURE;
    STDMETHOD(GetMessageStack)(IKzMessageStack** stack) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

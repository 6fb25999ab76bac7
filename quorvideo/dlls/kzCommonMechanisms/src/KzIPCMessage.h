// One message of an inter-process channel as a process holds it.
#pragma once

#include <windows.h>

// The channel's own join message; codes from here up are not the users'.
#define KZ_IPC_JOIN_CODE 0xFFFF0000u

class CkzIPCMessage
{
public:
    ULONG m_ulSenderID = 0;
    ULONG m_ulCode = 0;
    ULONGLONG m_ui64Parameter = 0;
    // 0 for an asynchronous message.
    ULONGLONG m_ui64AcknowledgeID = 0;
};

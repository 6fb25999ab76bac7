// The interface of the example COM server, shared by the server and its clients.
#pragma once

#include <unknwn.h>

// {B7D92743-9658-439E-9939-46A2D7857558}
KZ_DEFINE_GUID(IID_IKzExampleGreeter, 0xB7D92743, 0x9658, 0x439E, 0x99, 0x39, 0x46, 0xA2, 0xD7, 0x85, 0x75, 0x58);
// The server's one class, "Example Greeter". {BB01D154-E9CE-4AA1-900F-650D6D290F16}
KZ_DEFINE_GUID(CLSID_KzExampleGreeter, 0xBB01D154, 0xE9CE, 0x4AA1, 0x90, 0x0F, 0x65, 0x0D, 0x6D, 0x29, 0x0F, 0x16);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface IKzExampleGreeter : public IUnknown
{
    // Writes a greeting for who into text (chars wide characters, terminator included).
    // E_POINTER for a null pointer, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) when
    // the greeting does not fit (text then holds an empty string).
    STDMETHOD(Greet)(LPCWSTR who, LPWSTR text, DWORD chars) PURE;
    // How many greetings this object has written.
    STDMETHOD(GetGreetingCount)(LONG* count) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

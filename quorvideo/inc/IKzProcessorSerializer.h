// The processor serializer as the engine hands it out: a queue of operations that its
// executor thread runs one at a time in the order of their 64-bit keys, each once the
// handle it waits for is signalled.
#pragma once

#include <unknwn.h>

// {6C513A97-22AA-41A8-B14C-DD649E13DDEA}
KZ_DEFINE_GUID(IID_IKzSerializedOperation, 0x6C513A97, 0x22AA, 0x41A8, 0xB1, 0x4C, 0xDD, 0x64, 0x9E, 0x13, 0xDD, 0xEA);
// {E83594A7-4746-4BE8-B62E-B7C567FC3C52}
KZ_DEFINE_GUID(IID_IKzProcessorSerializer, 0xE83594A7, 0x4746, 0x4BE8, 0xB6, 0x2E, 0xB7, 0xC5, 0x67, 0xFC, 0x3C, 0x52);

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// One unit of queued work.
interface IKzSerializedOperation : public IUnknown
{
    // Does the work, on the executor thread; the serializer does not read the result.
    STDMETHOD(Execute)() PURE;
    // The ordering key, read once when the operation is cued; keys compare unsigned.
    STDMETHOD_(ULONGLONG, GetKey)() PURE;
    // INVALID_HANDLE_VALUE when the operation can run now; otherwise the handle of the
    // event it still waits for. Asked again at every pass.
    STDMETHOD_(HANDLE, GetWaitHandle)() PURE;
    // Writes a printable name of at most size characters; the number written, negative
    // when the text did not fit, 0 with a null buffer.
    STDMETHOD_(int, GetName)(LPSTR buffer, ULONG size) PURE;
};

interface IKzProcessorSerializer : public IUnknown
{
    // Queues the operation and returns at once; the serializer holds a reference until it
    // has run the operation's Execute on its own thread.
    STDMETHOD(CueOperation)(IKzSerializedOperation* operation) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

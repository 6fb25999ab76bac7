// The processor serializer as the engine hands it out: a queue of operations that its
// executor thread runs one at a time, the ready operation with the smallest 64-bit key
// first, each once the handle it names is signalled. Also the extended operation of the
// streaming codec kinds, the serializer that queues them and the serializers' factory.
#pragma once

#include <unknwn.h>

interface IKzCPUManager;

// {6C513A97-22AA-41A8-B14C-DD649E13DDEA}
KZ_DEFINE_GUID(IID_IKzSerializedOperation, 0x6C513A97, 0x22AA, 0x41A8, 0xB1, 0x4C, 0xDD, 0x64, 0x9E, 0x13, 0xDD, 0xEA);
// {F36F77C9-E6B4-48AF-B748-676314E7A157}
KZ_DEFINE_GUID(IID_IKzSerializedOperation2, 0xF36F77C9, 0xE6B4, 0x48AF, 0xB7, 0x48, 0x67, 0x63, 0x14, 0xE7, 0xA1, 0x57);
// {E83594A7-4746-4BE8-B62E-B7C567FC3C52}
KZ_DEFINE_GUID(IID_IKzProcessorSerializer, 0xE83594A7, 0x4746, 0x4BE8, 0xB6, 0x2E, 0xB7, 0xC5, 0x67, 0xFC, 0x3C, 0x52);
// {B72BFC5C-3AB5-4F27-8FA3-856897C65B60}
KZ_DEFINE_GUID(IID_IKzProcessorSerializer2, 0xB72BFC5C, 0x3AB5, 0x4F27, 0x8F, 0xA3, 0x85, 0x68, 0x97, 0xC6, 0x5B, 0x60);
// {3238E01F-1104-4D94-A6E6-18971998AACA}
KZ_DEFINE_GUID(IID_IKzProcessorSerializerFactory, 0x3238E01F, 0x1104, 0x4D94, 0xA6, 0xE6, 0x18, 0x97, 0x19, 0x98, 0xAA,
               0xCA);

// "OrluneVideo Quor Processor Serializer Factory": the process's one processor serializer,
// whose executions take turns with those of every other process.
// {5975DEA0-A1C0-4BCA-AB2F-E469C5CC52FB}
KZ_DEFINE_GUID(CLSID_KzqProcessorSerializerFactory, 0x5975DEA0, 0xA1C0, 0x4BCA, 0xAB, 0x2F, 0xE4, 0x69, 0xC5, 0xCC, 0x52,
               0xFB);
// "OrluneVideo Quor Processor Serializer Base Factory": a new serializer of its own on
// every request. {AE8517B5-EA01-4E2E-8827-AC574F6DC564}
KZ_DEFINE_GUID(CLSID_KzqProcessorSerializerBaseFactory, 0xAE8517B5, 0xEA01, 0x4E2E, 0x88, 0x27, 0xAC, 0x57, 0x4F, 0x6D,
               0xC5, 0x64);

// The type codes that IKzSerializedOperation2::GetOperationType answers.
constexpr ULONG KZ_SERIALIZED_OPERATION_TYPE_NONE = 0;  // not yet prepared
constexpr ULONG KZ_SERIALIZED_OPERATION_TYPE_COMPRESS_FRAME = 1;
constexpr ULONG KZ_SERIALIZED_OPERATION_TYPE_DECOMPRESS_FRAME = 3;
constexpr ULONG KZ_SERIALIZED_OPERATION_TYPE_OPEN_COMPRESSION = 5;
constexpr ULONG KZ_SERIALIZED_OPERATION_TYPE_OPEN_DECOMPRESSION = 6;
constexpr ULONG KZ_SERIALIZED_OPERATION_TYPE_CLOSE_COMPRESSION = 7;
constexpr ULONG KZ_SERIALIZED_OPERATION_TYPE_CLOSE_DECOMPRESSION = 8;
constexpr ULONG KZ_SERIALIZED_OPERATION_TYPE_CONVERSION = 9;  // a surface converted before compression
constexpr ULONG KZ_SERIALIZED_OPERATION_TYPE_SUPER = 10;
constexpr ULONG KZ_SERIALIZED_OPERATION_TYPE_SUPER_CLOSING = 11;  // closing marker of a super operation

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// One unit of queued work.
interface IKzSerializedOperation : public IUnknown
{
    // Does the work, on the executor thread; the serializer does not read the result (an
    // operation reports its own failures).
    STDMETHOD(Execute)() PURE;
    // The ordering key, read once when the operation is cued; keys compare unsigned.
    STDMETHOD_(ULONGLONG, GetKey)() PURE;
    // INVALID_HANDLE_VALUE when the operation can run now; otherwise a waitable handle that
    // is signalled when it may be able to run. Asked again at every pass, so the answer may
    // change between calls.
    STDMETHOD_(HANDLE, GetWaitHandle)() PURE;
    // Writes a printable name of at most size characters with a bounded formatted write;
    // the number written, negative when the text did not fit, 0 with a null buffer.
    STDMETHOD_(int, GetName)(LPSTR buffer, ULONG size) PURE;
};

// The extended operation of the streaming video codec kinds and the super operation. A
// query for IID_IKzSerializedOperation or IID_IKzSerializedOperation2 gives the same
// pointer, so any serializer queues it like any other operation.
interface IKzSerializedOperation2 : public IKzSerializedOperation
{
    // Two capability queries that every operation answers with TRUE.
    STDMETHOD_(BOOL, GetFirstCapability)() PURE;
    STDMETHOD_(BOOL, GetSecondCapability)() PURE;
    // The number of processors the operation may use; 1 until set.
    STDMETHOD(SetProcessorCount)(ULONG count) PURE;
    STDMETHOD_(ULONG, GetProcessorCount)() PURE;
    // A processor mask; 0xFFFF until set.
    STDMETHOD(SetAffinityMask)(ULONG mask) PURE;
    // The work when a super operation runs the operation; serializers never call it.
    STDMETHOD(AsynchronousExecute)() PURE;
    // The stream the operation belongs to; 0 until set.
    STDMETHOD(SetStreamID)(ULONG streamId) PURE;
    STDMETHOD_(ULONG, GetStreamID)() PURE;
    // A further value of the operation; 0 in the streaming video family.
    STDMETHOD_(ULONG, GetExtraValue)() PURE;
    // One of the KZ_SERIALIZED_OPERATION_TYPE_ codes.
    STDMETHOD_(ULONG, GetOperationType)() PURE;
    // TRUE when GetWaitHandle answers 0.
    STDMETHOD_(BOOL, HasNoWaitHandle)() PURE;
    // The operation's own completion event, signalled once it has executed.
    STDMETHOD_(HANDLE, GetDoneEvent)() PURE;
    // The super operation keeps the CPU manager (a null one is refused with
    // KZ_E_INVALID_PARAMETER); the other kinds ignore it, reset their completion event and
    // clear their executed flag.
    STDMETHOD(SetCPUManager)(IKzCPUManager* cpuManager) PURE;
};

interface IKzProcessorSerializer : public IUnknown
{
    // Queues the operation and returns S_OK at once; the serializer holds a reference of its
    // own until it has run the operation's Execute on its thread or dropped it. A null
    // operation is refused. Any thread may cue, also an operation executing on the
    // serializer's own thread.
    STDMETHOD(CueOperation)(IKzSerializedOperation* operation) PURE;
};

// A serializer that also queues extended operations (the serializer assistant and the super
// operation; the serializers of the processor serializer module do not answer it).
interface IKzProcessorSerializer2 : public IKzProcessorSerializer
{
    STDMETHOD(CueOperation2)(IKzSerializedOperation2* operation) PURE;
};

interface IKzProcessorSerializerFactory : public IUnknown
{
    // Sets *serializer to null, then creates (or, for the process's processor serializer,
    // finds) the serializer and hands it out with one reference. priority is the level the
    // executor thread asks of the engine; a found processor serializer keeps its own.
    STDMETHOD(CreateProcessorSerializer)(LONG priority, IKzProcessorSerializer** serializer) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

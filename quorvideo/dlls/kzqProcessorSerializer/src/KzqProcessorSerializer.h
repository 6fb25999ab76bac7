// The processor serializer: one per process, handed out again with one more reference to
// every later creation and forgotten when its last reference goes. It runs each operation
// while holding the named mutex that every processor serializer of every process sharing
// the local namespace of named objects holds for its executions, so that they take turns;
// an operation that has waited 1000 ms for the mutex runs anyway.
#pragma once

#include "KzqProcessorSerializerBase.h"

// The name of the mutex, in the local namespace.
#define KZQ_PROCESSOR_SERIALIZER_MUTEX_NAME "CKzqProcessorSerializer::CKzqProcessorSerializer"

class CKzqProcessorSerializer : public CKzqProcessorSerializerBase
{
public:
    static constexpr DWORD kMutexWaitMs = 1000;

    // The process's serializer with one more reference; a new one, at this priority, when the
    // process has none. KZ_E_OUT_OF_MEMORY or KZ_E_FAIL as the base serializer's creation,
    // KZ_E_FAIL also when the mutex cannot be made.
    static HRESULT Create(LONG priority, IKzProcessorSerializer** serializer);

    // The instance is forgotten, under the creation lock, before it is destroyed.
    STDMETHODIMP_(ULONG) NonDelegatingRelease() override;

    HRESULT _ExecuteOperation(IKzSerializedOperation* operation) override;

private:
    explicit CKzqProcessorSerializer(LONG priority);
    ~CKzqProcessorSerializer() override;

    HANDLE m_hMutex = nullptr;
};

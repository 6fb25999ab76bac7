// What the engine object's source files share: the answer of a getter without its
// component, object construction that turns allocation failures into KZ_E_FAIL, the
// handing out of the object made, and the completion of contents that an operation
// refuses before anyone took charge of them.
#pragma once

#include <initializer_list>
#include <new>

#include <IKzAVContent.h>
#include <KzExceptions.h>
#include <KzResultCodes.h>

namespace kzq_engine {

// The answer of a getter whose component the engine does not have.
template <class T>
HRESULT AbsentComponent(T** component, HRESULT absent = KZ_E_DEVICE_NOT_PRESENT)
{
    if (component == nullptr)
        return KZ_E_INVALID_PARAMETER;
    *component = nullptr;
    return absent;
}

// Runs the construction of an object; an exception of the common library or a failed
// allocation inside it becomes KZ_E_FAIL with nothing made.
template <class T, class Make>
T* MakeObject(Make make, HRESULT* result)
{
    try {
        return make();
    } catch (const CKzBaseException&) {
        *result = KZ_E_FAIL;
    } catch (const std::bad_alloc&) {
        *result = KZ_E_FAIL;
    }
    return nullptr;
}

// Hands out an object that MakeObject made: without the object, or when its construction
// reported a failure, that failure; else the answer of its query for the interface. The
// creation reference is given back either way.
template <class T>
HRESULT HandOut(T* made, HRESULT constructed, REFIID riid, void** out)
{
    if (made == nullptr)
        return constructed;
    HRESULT hr = constructed;
    if (SUCCEEDED(hr))
        hr = made->NonDelegatingQueryInterface(riid, out);
    made->NonDelegatingRelease();
    return hr;
}

// Completion of the contents of an operation that nobody took charge of: read completion
// of the sources; the failure as last error, then write completion, of the destinations.
// Null contents are skipped. Returns the failure.
inline HRESULT Refuse(std::initializer_list<IKzAVContent*> sources, std::initializer_list<IKzAVContent*> destinations,
                      HRESULT code)
{
    for (IKzAVContent* source : sources)
        if (source)
            source->SignalReadCompletion();
    for (IKzAVContent* destination : destinations)
        if (destination) {
            destination->SetLastError(code);
            destination->SignalWriteCompletion();
        }
    return code;
}

// The same for arrays of contents given with their count (a null array completes nothing).
template <class T>
void CompleteSources(T* const* sources, ULONG count)
{
    for (ULONG i = 0; sources != nullptr && i < count; ++i)
        Refuse({sources[i]}, {}, S_OK);
}

template <class T>
void CompleteDestinations(T* const* destinations, ULONG count, HRESULT code)
{
    for (ULONG i = 0; destinations != nullptr && i < count; ++i)
        Refuse({}, {destinations[i]}, code);
}

}  // namespace kzq_engine

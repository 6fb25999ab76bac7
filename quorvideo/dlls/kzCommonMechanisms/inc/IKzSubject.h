// The COM face of a subject: attaching and detaching observers.
#pragma once

#include <unknwn.h>

#include "IKzObserver.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface KZCOMMONMECHANISMS_API IKzSubject : public IUnknown
{
    STDMETHOD(AttachObserver)(IKzObserver* observer) PURE;
    STDMETHOD(DetachObserver)(IKzObserver* observer) PURE;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

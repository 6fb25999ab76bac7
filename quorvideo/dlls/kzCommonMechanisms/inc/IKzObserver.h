// What a subject calls on the observers attached to it. Not a COM interface: the
// subject holds raw pointers and never owns an observer.
#pragma once

#include "KzCommonMechanisms.h"

interface IKzObservationCondition;
class CKzSubjectContext;

class KZCOMMONMECHANISMS_API IKzObserver
{
public:
    // Delivers one notification: the condition and the context may be null. Stores
    // through delivered whether the observer took the notification.
    virtual void Notify(const IKzObservationCondition* condition, const CKzSubjectContext* context,
                        bool* delivered) = 0;
    // False when the observer cannot be attached now.
    virtual bool IsReady() = 0;

protected:
    // Observers are destroyed through their own classes, never through this interface.
    ~IKzObserver() = default;
};

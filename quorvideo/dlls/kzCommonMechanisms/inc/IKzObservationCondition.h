// What a notification is about. Each condition class decides what equality means; a
// class that compares only with its own kind first checks the other condition's class
// (its dynamic type), which holds across modules for exported classes.
#pragma once

#include <unknwn.h>

#include "KzCommonMechanisms.h"

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

interface KZCOMMONMECHANISMS_API IKzObservationCondition : public IUnknown
{
    virtual bool operator==(const IKzObservationCondition& other) const = 0;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

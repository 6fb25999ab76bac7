// The data of one notification. Subclasses carry what their notifications need; the
// context belongs to the notifying caller and lives only for the call.
#pragma once

#include "KzCommonMechanisms.h"

class KZCOMMONMECHANISMS_API CKzSubjectContext
{
public:
    virtual ~CKzSubjectContext();
};

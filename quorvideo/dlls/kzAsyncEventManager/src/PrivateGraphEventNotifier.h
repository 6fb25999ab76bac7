// The subject whose observers receive the private graph messages.
#pragma once

#include "KzSubject.h"

class CPrivateGraphEventNotifier : public CKzSubject
{
public:
    CPrivateGraphEventNotifier() : CKzSubject(keKzSyncMemoryAccessSingle) {}
};

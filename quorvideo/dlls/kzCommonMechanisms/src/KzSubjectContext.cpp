// The data of one notification.
#include "KzSubjectContext.h"

// Out of line, so that the class's type information and virtual table live (and are
// exported) here.
CKzSubjectContext::~CKzSubjectContext() = default;

// The data of one settings change notification.
#include "SmContext.h"

CSmContext::~CSmContext() = default;

// The kernel driver framework: everything a framework driver includes.
#pragma once

#include <wdm.h>

#include "KzkDebug.h"
#include "KzkDevCom.h"
#include "KzkDevice.h"
#include "KzkDriver.h"
#include "KzkEvent.h"
#include "KzkInterface.h"
#include "KzkIoctl.h"
#include "KzkList.h"
#include "KzkLock.h"
#include "KzkPool.h"
#include "KzkRegistry.h"
#include "KzkStatus.h"
#include "KzkString.h"
#include "KzkThread.h"
#include "KzkTime.h"

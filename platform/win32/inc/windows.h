// The Win32 core as the system's code meets it: one include for the base types,
// errors, strings, formatting, time, modules, handles, files, device handles, named objects, memory
// queries and threads.
#pragma once

#include "kzwin/types.h"
#include "winerror.h"
#include "kzwin/error.h"
#include "kzwin/strings.h"
#include "kzwin/format.h"
#include "kzwin/interlocked.h"
#include "kzwin/time.h"
#include "kzwin/module.h"
#include "kzwin/handles.h"
#include "kzwin/file.h"
#include "kzwin/device_io.h"
#include "kzwin/sync.h"
#include "kzwin/mapping.h"
#include "kzwin/memory.h"
#include "kzwin/process.h"
#include "kzwin/thread.h"

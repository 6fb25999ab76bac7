// The log lines of the shared thread pools, sent to the process's log manager under the
// engine's module; silent without one.
#pragma once

#include <KzLog.h>

#define KZQ_SHARED_THREAD_LOG(function, ...)                                                                           \
    KzLogText(3005, 1, 16, KZ_LOG_LEVEL_NORMAL, "KzqSharedThreadPool", __LINE__, function, __VA_ARGS__)

// One AV-content pool of the engine: contents linked to it are handed out, come home when
// their last client reference goes, wait there for their reads and writes on the pool's
// wait thread, and are recycled to the oldest waiting request or the unused list.
#pragma once

#include <IKzAVContentPoolManager.h>
#include <IKzQuorEngine.h>
#include <IKzQuorEngineExtension.h>

// Builds a pool for the engine; on failure the half-built pool is released and *pool is
// left null.
HRESULT KzqCreateAVContentPoolManager(ULONG waitThreadPriority, IKzAVContentCompletionObserver* observer,
                                      IKzQuorEngine* engine, IKzQuorEngineExtension* extension, LPCWSTR name,
                                      IKzAVContentPoolManager** pool);

// What the two DMA copies share: the construction of their services, the reading of both
// surfaces' buffer descriptions, and the sending of a request on the caller's thread.
#pragma once

#include <IKzProcessorSerializer.h>
#include <IKzSurface.h>
#include <IKzqKernelDriverManager.h>
#include <KzSmartPtr.h>

interface IKzQuorEngine;

// The engine's driver manager and processor serializer, either possibly absent.
void KzqTakeDMAServices(IKzQuorEngine* engine, TKzSmartPtr<IKzqKernelDriverManager>& driverManager,
                        TKzSmartPtr<IKzProcessorSerializer>& serializer);

// The buffer description of a surface memory, its size word set first.
HRESULT KzqReadBufferDescription(IKzSurfaceMemoryPrivate* memory, SKzSurfaceBufferDescription* description);

// Sends a request on the caller's thread. A driver that refuses it (or no driver manager)
// has not taken the contents: both are completed with the code, which is returned.
// Success is S_OK.
HRESULT KzqSendTransfer(IKzqKernelDriverManager* driverManager, ULONG deviceIndex, ULONG controlCode, void* record,
                        ULONG length, IUnknown* source, IUnknown* destination);

bool KzqIsHostLocation(ULONG location);

// The compression requests of a frame codec as queued operations: a frame, two fields, and
// each of them with VBI surfaces, compressed into one output surface. Each waits for all of
// its inputs, calls the codec with the inputs and the output's alias, and completes the
// output when the codec has completed the alias.
#pragma once

#include <IKzcCodec.h>

#include "KzqSerializedOperation.h"

class CKzqCompressFrameOperation
    : public TKzqSerializedOperation<CKzqCompressFrameOperation, 1, 1, IKzcCodecFx>
{
public:
    KZQ_OPERATION_KIND(CKzqCompressFrameOperation, TKzqSerializedOperation)
    HRESULT PrepareOperation(IKzSurface* frame, IKzSurface* output, IKzcCodecFx* codec, IKzAvContentPool* aliases);
};

class CKzqCompressFieldsOperation
    : public TKzqSerializedOperation<CKzqCompressFieldsOperation, 2, 1, IKzcCodecFx>
{
public:
    KZQ_OPERATION_KIND(CKzqCompressFieldsOperation, TKzqSerializedOperation)
    HRESULT PrepareOperation(IKzSurface* firstField, IKzSurface* secondField, IKzSurface* output, IKzcCodecFx* codec,
                             IKzAvContentPool* aliases);
};

class CKzqCompressFrameAndVbiOperation
    : public TKzqSerializedOperation<CKzqCompressFrameAndVbiOperation, 2, 1, IKzcCodecFx>
{
public:
    KZQ_OPERATION_KIND(CKzqCompressFrameAndVbiOperation, TKzqSerializedOperation)
    HRESULT PrepareOperation(IKzSurface* frame, IKzSurface* vbi, IKzSurface* output, IKzcCodecFx* codec,
                             IKzAvContentPool* aliases);
};

// Waits for the first field, the second field, then their VBI surfaces.
class CKzqCompressFieldsAndVbiOperation
    : public TKzqSerializedOperation<CKzqCompressFieldsAndVbiOperation, 4, 1, IKzcCodecFx>
{
public:
    KZQ_OPERATION_KIND(CKzqCompressFieldsAndVbiOperation, TKzqSerializedOperation)
    HRESULT PrepareOperation(IKzSurface* firstField, IKzSurface* firstVbi, IKzSurface* secondField,
                             IKzSurface* secondVbi, IKzSurface* output, IKzcCodecFx* codec, IKzAvContentPool* aliases);
};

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
    CKzqCompressFrameOperation() : TKzqSerializedOperation(u"CKzqCompressFrameOperation") {}
    static const char* ClassName() { return "CKzqCompressFrameOperation"; }

    HRESULT PrepareOperation(IKzSurface* frame, IKzSurface* output, IKzcCodecFx* codec, IKzAvContentPool* aliases);
    HRESULT Process();
};

class CKzqCompressFieldsOperation
    : public TKzqSerializedOperation<CKzqCompressFieldsOperation, 2, 1, IKzcCodecFx>
{
public:
    CKzqCompressFieldsOperation() : TKzqSerializedOperation(u"CKzqCompressFieldsOperation") {}
    static const char* ClassName() { return "CKzqCompressFieldsOperation"; }

    HRESULT PrepareOperation(IKzSurface* firstField, IKzSurface* secondField, IKzSurface* output, IKzcCodecFx* codec,
                             IKzAvContentPool* aliases);
    HRESULT Process();
};

class CKzqCompressFrameAndVbiOperation
    : public TKzqSerializedOperation<CKzqCompressFrameAndVbiOperation, 2, 1, IKzcCodecFx>
{
public:
    CKzqCompressFrameAndVbiOperation() : TKzqSerializedOperation(u"CKzqCompressFrameAndVbiOperation") {}
    static const char* ClassName() { return "CKzqCompressFrameAndVbiOperation"; }

    HRESULT PrepareOperation(IKzSurface* frame, IKzSurface* vbi, IKzSurface* output, IKzcCodecFx* codec,
                             IKzAvContentPool* aliases);
    HRESULT Process();
};

// Waits for the first field, the second field, then their VBI surfaces.
class CKzqCompressFieldsAndVbiOperation
    : public TKzqSerializedOperation<CKzqCompressFieldsAndVbiOperation, 4, 1, IKzcCodecFx>
{
public:
    CKzqCompressFieldsAndVbiOperation() : TKzqSerializedOperation(u"CKzqCompressFieldsAndVbiOperation") {}
    static const char* ClassName() { return "CKzqCompressFieldsAndVbiOperation"; }

    HRESULT PrepareOperation(IKzSurface* firstField, IKzSurface* firstVbi, IKzSurface* secondField,
                             IKzSurface* secondVbi, IKzSurface* output, IKzcCodecFx* codec, IKzAvContentPool* aliases);
    HRESULT Process();
};

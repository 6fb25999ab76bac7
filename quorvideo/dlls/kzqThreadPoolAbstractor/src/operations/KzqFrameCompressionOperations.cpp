/*
 * Each kind pairs a PrepareOperation, which passes its surfaces to PrepareFrame as ordered lists,
 * with a Process that reads them back by index for one codec call. PrepareOperation runs before
 * the operation is cued, Process later from Execute on the serializer's thread. The list order
 * binds the two: moving a surface in one means changing the index in the other.
 */
#include "KzqFrameCompressionOperations.h"

HRESULT CKzqCompressFrameOperation::PrepareOperation(IKzSurface* frame, IKzSurface* output, IKzcCodecFx* codec,
                                                     IKzAvContentPool* aliases)
{
    return PrepareFrame({frame}, codec, {output}, aliases);
}

HRESULT CKzqCompressFrameOperation::Process()
{
    return Processor()->CompressFrame(Input(0), Alias(0));
}

HRESULT CKzqCompressFieldsOperation::PrepareOperation(IKzSurface* firstField, IKzSurface* secondField,
                                                      IKzSurface* output, IKzcCodecFx* codec,
                                                      IKzAvContentPool* aliases)
{
    return PrepareFrame({firstField, secondField}, codec, {output}, aliases);
}

HRESULT CKzqCompressFieldsOperation::Process()
{
    return Processor()->CompressFields(Input(0), Input(1), Alias(0));
}

HRESULT CKzqCompressFrameAndVbiOperation::PrepareOperation(IKzSurface* frame, IKzSurface* vbi, IKzSurface* output,
                                                           IKzcCodecFx* codec, IKzAvContentPool* aliases)
{
    return PrepareFrame({frame, vbi}, codec, {output}, aliases);
}

HRESULT CKzqCompressFrameAndVbiOperation::Process()
{
    return Processor()->CompressFrameVideoAndVbi(Input(0), Input(1), Alias(0));
}

HRESULT CKzqCompressFieldsAndVbiOperation::PrepareOperation(IKzSurface* firstField, IKzSurface* firstVbi,
                                                            IKzSurface* secondField, IKzSurface* secondVbi,
                                                            IKzSurface* output, IKzcCodecFx* codec,
                                                            IKzAvContentPool* aliases)
{
    // The arguments alternate field and VBI but are stored regrouped: secondField, the third
    // argument, becomes Input(1), and firstVbi, the second, becomes Input(2). GetWaitHandle tests
    // them in this stored order.
    return PrepareFrame({firstField, secondField, firstVbi, secondVbi}, codec, {output}, aliases);
}

HRESULT CKzqCompressFieldsAndVbiOperation::Process()
{
    // Inputs are kept in the order they are waited for: fields first, then their VBI.
    return Processor()->CompressFieldsVideoAndVbi(Input(0), Input(2), Input(1), Input(3), Alias(0));
}

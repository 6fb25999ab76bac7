// How a surface's pixels lie in memory: the row length, pitch and size of a surface
// format at a component bit count in a memory location; the view of one field, a whole
// frame or a window on it; and the top-line and aligned flags of a description.
//
// Every size is computed in 64 bits; a layout whose pitch or size does not fit the 32-bit
// fields of the descriptions is refused.
#pragma once

#include <windows.h>

#include <KzAVContentRecords.h>

// Surface formats that the surface classes treat apart.
enum EKzqSurfaceFormat : ULONG
{
    keKzqFormatOnBoardStream = 47,  // a surface that waits for a board buffer's description
    keKzqFormatTransportStream = 55,  // transport-stream packets, in a size the caller gives
};

constexpr ULONG KZQ_TRANSPORT_STREAM_PACKET_BYTES = 188;
// Memory that the engine allocates itself starts and pads its pitch at this many bytes.
constexpr ULONG KZQ_HOST_PITCH_ALIGNMENT = 128;

// The result of a layout computation.
struct SKzqSurfaceLayout
{
    bool bFixed;  // a fixed image size: no pixel groups
    ULONG ulPixelsPerGroup;
    ULONG ulBytesPerGroup;
    ULONG ulGranularity;  // in pixels: the width that the pitch covers is a multiple of it
    ULONG ulRowLength;  // bytes
    ULONG ulPitch;  // bytes
    ULONG ulImageSize;  // bytes, also the buffer size
};

// The layout of a surface. fixedSize is the caller's size for format 55 (transport
// stream). KZ_E_NOT_SUPPORTED for a format outside 1..56, one without a layout, a bit count
// the format does not have or a size the format does not allow; KZ_E_INVALID_PARAMETER
// when the pitch or the size does not fit in 32 bits.
HRESULT KzqComputeSurfaceLayout(ULONG width, ULONG height, ULONG componentBitCount, ULONG surfaceFormat,
                                ULONG memoryLocation, ULONG fixedSize, SKzqSurfaceLayout* layout);

// Formats that user memory takes without a layout (compressed and packed data whose size
// only the caller knows).
bool KzqIsLayoutFreeUserFormat(ULONG surfaceFormat);

// The size that a user buffer of this description needs at least: pitch x height for the
// formats with pixel groups, the fixed size for the others, 0 when the format has no
// layout. Fails as the layout does.
HRESULT KzqRequiredUserBufferSize(ULONG width, ULONG height, ULONG pitch, ULONG componentBitCount, ULONG surfaceFormat,
                                  ULONGLONG* required);

// 0 when the first line of the buffer holds the other field: scan mode 1 with polarity 2,
// scan mode 2 with polarity 1, scan mode 3 or 4 with polarity 2; 1 otherwise.
BYTE KzqTopLineFlag(ULONG scanMode, ULONG polarity);

// 1 when the first byte lies on the boundary the format's processing routines need: 16
// bytes for formats 1 to 4, 38 and 51; 128 bytes for the others, and for formats 5 and 6
// also the address plus the low byte of the pitch.
BYTE KzqAlignedFlag(ULONGLONG address, ULONG pitch, ULONG surfaceFormat);

// A window on a buffer, as a surface memory keeps it.
struct SKzqSurfaceRegion
{
    bool bSet;
    LONG lOriginX;
    LONG lOriginY;  // in frame lines for frames, in field lines for single-field buffers
    ULONG ulWidth;
    ULONG ulHeight;
    ULONG ulRowLength;  // bytes of one row of the window
    ULONG ulOffset;  // bytes from the start of a row to the window
};

// What a caller sees of a buffer.
struct SKzqFieldView
{
    ULONG ulWidth;
    ULONG ulHeight;
    ULONG ulPitch;
    ULONG ulRowLength;
    ULONG ulImageSize;  // the buffer's for the whole buffer; for a part, pitch x height within the buffer
    ULONGLONG ui64Address;
};

// The arrangement of a description that decides its view.
struct SKzqFieldViewSettings
{
    ULONG ulCreationPolarity;  // how the buffer holds its fields (1 to 5)
    ULONG ulPolarity;  // what the caller wants to see (1 to 5)
    ULONG ulImageOrigin;
    BYTE bTopLine;  // of the polarity seen
    ULONG ulRowLength;  // of a whole row without a window
};

// The view of buffer raw for the settings and region. KZ_E_NOT_SUPPORTED for polarities
// that the buffer cannot show; KZ_E_INCOMPATIBLE_HEIGHT when the window or field would
// reach past the end of the buffer; KZ_E_INVALID_PARAMETER when a doubled pitch does not
// fit in 32 bits.
HRESULT KzqComputeFieldView(const SKzSurfaceBufferInfo& raw, const SKzqFieldViewSettings& settings,
                            const SKzqSurfaceRegion& region, SKzqFieldView* view);

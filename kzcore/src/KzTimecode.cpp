/*
 * Turns a running frame count into hour, minute, second and frame labels and packs such labels
 * into a 32-bit BCD word. SetFromFrameCount picks drop-frame or plain counting from the rate table
 * and fills both m_sComputed and m_sCurrent, while SetCurrent replaces m_sCurrent alone.
 * GetPackedTimecode packs m_sCurrent, so one of the two setters comes first, or the zero label is
 * packed. Frame-rate codes outside the table make SetFromFrameCount fail, but packing still works
 * with fallback values.
 */
#include "KzTimecode.h"

namespace {

struct SRate
{
    ULONGLONG ullFramesPerSecond;
    ULONGLONG ullDropFramesPerMinute;
    // Frames per second as the packed word counts them. The 50 and 60 rates use half their rate,
    // because the frame field has only two bits for the tens and cannot hold 40 or more.
    ULONGLONG ullPackedBase;
    // The drop-frame flag of the packed word follows this field, not the drop count.
    bool bFractional;
};

// By frame-rate code; null outside 1 to 8.
const SRate* RateOf(DWORD frameRate)
{
    static const SRate kRates[] = {
        {24, 0, 24, false},  // 1
        {24, 0, 24, true},  // 2
        {25, 0, 25, false},  // 3
        {30, 0, 30, false},  // 4
        {30, 2, 30, true},  // 5
        {50, 0, 25, false},  // 6
        {60, 0, 30, false},  // 7
        {60, 4, 30, true},  // 8
    };
    return frameRate >= 1 && frameRate <= 8 ? &kRates[frameRate - 1] : nullptr;
}

// A high-rate code in a frame-based scan mode: its frames pair up into the packed base.
bool HalvesFrames(const SKzResolutionInfo& resolution)
{
    const bool highRate = resolution.dwFrameRate >= keKzFrameRate50 && resolution.dwFrameRate <= keKzFrameRate59_94;
    const bool frameBased = resolution.dwScanMode == keKzScanModeProgressive || resolution.dwScanMode == keKzScanModePsF;
    return highRate && frameBased;
}

// Labels with drop-frame counting: R frames per second, D labels skipped at the start of
// every minute but each tenth.
SKzTimecodeValue DropFrameLabels(ULONGLONG frames, ULONGLONG r, ULONGLONG d)
{
    // With r = 30 and d = 2 these are 1800, 1798, 17982 and 107892 frames.
    const ULONGLONG framesPerMinute = 60 * r;
    const ULONGLONG framesPerDroppingMinute = framesPerMinute - d;
    const ULONGLONG framesPerTenMinutes = framesPerMinute + 9 * framesPerDroppingMinute;
    const ULONGLONG framesPerHour = 6 * framesPerTenMinutes;

    frames %= 24 * framesPerHour;
    SKzTimecodeValue value{};
    value.ullHours = frames / framesPerHour;
    const ULONGLONG rem = frames - value.ullHours * framesPerHour;
    const ULONGLONG m = rem / framesPerMinute;
    const ULONGLONG t = rem / (10 * framesPerMinute);
    // Adds back the labels skipped so far, but serves only to find the minute. At frame 3598 (r =
    // 30, d = 2) m is 1 and t is 0, so adjusted is 3600 and the minute 2; k is then 3598 - 3596 =
    // 2, giving the label 00:02:00 frame 02.
    const ULONGLONG adjusted = rem + d * (m - t);
    value.ullMinutes = adjusted / framesPerMinute;
    // The position within the minute, counted with the skipped labels.
    const ULONGLONG k = rem - framesPerDroppingMinute * value.ullMinutes - d * (value.ullMinutes / 10);
    value.ullSeconds = k / r;
    value.ullFrames = k - value.ullSeconds * r;
    return value;
}

SKzTimecodeValue PlainLabels(ULONGLONG frames, ULONGLONG r)
{
    // The count wraps after 24 hours, so the hours stay below 24. At r = 25, frame 90025 becomes
    // 01:00:01 frame 00.
    frames %= 86400 * r;
    SKzTimecodeValue value{};
    value.ullHours = frames / (3600 * r);
    ULONGLONG rem = frames - value.ullHours * 3600 * r;
    value.ullMinutes = rem / (60 * r);
    rem -= value.ullMinutes * 60 * r;
    value.ullSeconds = rem / r;
    value.ullFrames = rem - value.ullSeconds * r;
    return value;
}

// Two BCD digits: the units in four bits, the tens in tensBits above them.
ULONGLONG Bcd(ULONGLONG value, unsigned shift, unsigned tensBits)
{
    const ULONGLONG units = value % 10;
    // The mask keeps the tens inside their field: 59 with shift 8 and three tens bits gives
    // 0x5900.
    const ULONGLONG tens = (value / 10) & ((1u << tensBits) - 1);
    return (units | tens << 4) << shift;
}

} // namespace

CKzTimecode::CKzTimecode()
    : m_sCurrent{}
    , m_sComputed{}
    , m_byReserved(0)
    , m_bDropFrameDisabled(0)
    , m_bDropFrameActive(0)
{
}

HRESULT CKzTimecode::SetFromFrameCount(const SKzResolutionInfo* resolution, ULONGLONG frameCount, bool halve)
{
    if (resolution == nullptr)
        return E_POINTER;
    const SRate* rate = RateOf(resolution->dwFrameRate);
    if (rate == nullptr)
        return E_FAIL;

    m_bDropFrameActive = 0;
    // Rates without skipped labels, or an object with drop-frame counting disabled, take the plain
    // path.
    const ULONGLONG drop = m_bDropFrameDisabled ? 0 : rate->ullDropFramesPerMinute;
    if (drop > 0) {
        m_bDropFrameActive = 1;
        m_sComputed = DropFrameLabels(frameCount, rate->ullFramesPerSecond, drop);
    } else {
        m_sComputed = PlainLabels(frameCount, rate->ullFramesPerSecond);
    }
    m_sCurrent = m_sComputed;
    if (halve && HalvesFrames(*resolution)) {
        m_sComputed.ullFrames >>= 1;
        m_sCurrent.ullFrames >>= 1;
    }
    return S_OK;
}

HRESULT CKzTimecode::GetPackedTimecode(const SKzResolutionInfo* resolution, ULONGLONG secondFrameCount,
                                       ULONGLONG* packed)
{
    if (resolution == nullptr || packed == nullptr)
        return E_POINTER;

    CKzTimecode second;
    second.SetFromFrameCount(resolution, secondFrameCount, false);

    const SRate* rate = RateOf(resolution->dwFrameRate);
    // An unknown rate does not fail here: it packs with base 30 and without the drop-frame flag.
    const ULONGLONG base = rate != nullptr ? rate->ullPackedBase : 30;
    const bool fractional = rate != nullptr && rate->bFractional;
    m_bDropFrameActive = fractional && !m_bDropFrameDisabled ? 1 : 0;

    ULONGLONG f = m_sCurrent.ullFrames;
    if (HalvesFrames(*resolution)) {
        const ULONGLONG g = second.m_sCurrent.ullFrames < 30 ? second.m_sCurrent.ullFrames : 0;
        f = (f + g) / 2;
    }
    // A frame number at or above the base carries into the seconds and onwards, and the hour
    // wraps: frame 25 at base 25 after 23:59:59 gives 00:00:00 frame 0.
    if (f >= base) {
        f %= base;
        if (++m_sCurrent.ullSeconds >= 60) {
            m_sCurrent.ullSeconds = 0;
            if (++m_sCurrent.ullMinutes >= 60) {
                m_sCurrent.ullMinutes = 0;
                m_sCurrent.ullHours = (m_sCurrent.ullHours + 1) % 24;
            }
        }
    }

    // Frames start at bit 0, seconds at 8, minutes at 16 and hours at 24; bits 6 and 15 are flags.
    // 01:02:03 frame 04 at 25 frames per second gives 0x01028304.
    ULONGLONG word = Bcd(f, 0, 2);
    if (m_bDropFrameActive)
        word |= 1u << 6;
    word |= Bcd(m_sCurrent.ullSeconds, 8, 3);
    if (resolution->dwFrameRate != keKzFrameRate59_94)
        word |= 1u << 15;
    word |= Bcd(m_sCurrent.ullMinutes, 16, 3);
    word |= Bcd(m_sCurrent.ullHours, 24, 2);
    *packed = word & 0xFFFFFFFFu;
    return S_OK;
}

HRESULT CKzTimecode::SetCurrent(const SKzTimecodeValue& value)
{
    // The frame limit is 60 whatever the rate; GetPackedTimecode brings the number below the base
    // of its rate. A refused value leaves m_sCurrent unchanged.
    if (value.ullHours >= 24 || value.ullMinutes >= 60 || value.ullSeconds >= 60 || value.ullFrames >= 60)
        return E_INVALIDARG;
    m_sCurrent = value;
    return S_OK;
}

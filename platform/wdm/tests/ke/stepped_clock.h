// Tests that step the kernel's clock: the clock is stepped for the test and threaded
// again afterwards.
#pragma once

#include <gtest/gtest.h>

#include "kzwdm/clock.h"
#include "kzwdm/ke.h"

class SteppedClockTest : public testing::Test {
protected:
    void SetUp() override { KzWdmClockSetMode(KzWdmClockStepped); }
    void TearDown() override
    {
        KzWdmRunPendingDpcs();
        KzWdmClockSetMode(KzWdmClockThreaded);
    }

    static LARGE_INTEGER Relative(LONGLONG units)
    {
        LARGE_INTEGER t;
        t.QuadPart = -units;
        return t;
    }
};

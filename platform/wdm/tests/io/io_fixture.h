// A kernel per test with one root device of a driver linked into the test program, whose
// driver object the tests use to make devices and stacks of their own.
#pragma once

#include <wdm.h>

#include <gtest/gtest.h>

#include "kz_test_support.h"
#include "kzwdm/machine.h"

class IoTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A device of the test driver with an extension of the given size, ready for opens.
    PDEVICE_OBJECT MakeDevice(ULONG extensionSize = 64, const char16_t* name = nullptr);

    static PDRIVER_OBJECT Driver();

    CKzTestTempDir folder_;
    std::vector<PDEVICE_OBJECT> made_;
};

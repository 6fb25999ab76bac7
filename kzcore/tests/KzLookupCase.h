// One row of a class-object lookup table: the class and interface asked for and the
// expected result, named for the test's own name.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include <unknwn.h>

struct SLookupCase
{
    const char* name;
    const CLSID* clsid;
    const IID* iid;
    HRESULT expected;
};

inline void PrintTo(const SLookupCase& c, std::ostream* os)
{
    *os << c.name;
}

inline std::string LookupCaseName(const testing::TestParamInfo<SLookupCase>& info)
{
    return info.param.name;
}

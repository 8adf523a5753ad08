#pragma once

#include <concepts>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace velliper::test {

// Base of a row in a table of parameterised cases: the row's name names the test case and is what
// a failure prints (found through the base class, so every row type gets it).
struct NamedCase
{
    const char* name = "";
};

template<std::derived_from<NamedCase> Case>
void PrintTo(const Case& row, std::ostream* os)
{
    *os << row.name;
}

// The fourth argument of INSTANTIATE_TEST_SUITE_P.
struct CaseName
{
    template<class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return info.param.name;
    }
};

} // namespace velliper::test

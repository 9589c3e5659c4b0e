// SPDX-License-Identifier: Apache-2.0
#pragma once
// Tables of test cases: a case with a `name` prints as that name in failure messages and names
// its test.
//
//   struct LimitCase { std::string name; int value; };
//   using testsupport::operator<<;  // in the namespace of LimitCase, for GoogleTest to find
//   INSTANTIATE_TEST_SUITE_P(Limits, LimitTest, ::testing::ValuesIn(cases), testsupport::caseName);

#include <concepts>
#include <ostream>
#include <string>

namespace testsupport {

template <typename Case>
concept NamedCase = requires(const Case& c) {
    { c.name } -> std::convertible_to<std::string>;
};

template <NamedCase Case>
std::ostream& operator<<(std::ostream& out, const Case& c) {
    return out << c.name;
}

// The commonest case: a text and what the code under test should make of it.
struct TextCase {
    std::string name;
    std::string text;
    std::string expected;
};

// The test name of a case, for INSTANTIATE_TEST_SUITE_P.
inline constexpr auto caseName = [](const auto& info) { return std::string(info.param.name); };

}  // namespace testsupport

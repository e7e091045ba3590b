// The Extentor program as the tests run it: the one built in this tree, with
// its standard input /dev/null and a time limit.
#pragma once

#include "TestSupport.h"

#include <string>
#include <vector>

namespace korvane::extentor::test {

inline std::string ExtentorPath()
{
    return device::testing::builtProgram("tools/extentor/Extentor");
}

// What the program prints for these arguments; its standard error is left
// out unless merged.
inline std::string RunExtentor(const std::vector<std::string>& arguments, int seconds = 60,
                               device::testing::ErrorOutput errors = device::testing::ErrorOutput::Apart)
{
    std::vector<std::string> argv = {ExtentorPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return device::testing::runProgram(argv, seconds, errors).output;
}

} // namespace korvane::extentor::test

// Test support shared by the device, Slabshift and Extentor tests (and, through
// runCommand, the volume builder's): a scratch folder that removes itself,
// and running an outside program (no shell) with a time limit, capturing
// what it prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::device::testing {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct RunResult {
    int status = -1;     // exit status, or -1 when it did not exit normally
    std::string output;  // standard output (with standard error when merged)
    std::string errors;  // standard error, unless merged into output
};

// Where a program's standard error goes.
enum class ErrorOutput { Apart, Merged };

// Runs argv[0] (searched in PATH) under `timeout seconds`, its standard
// input /dev/null. Merged, both streams are written in the order the program
// writes them into one output, and errors stays empty.
RunResult runProgram(const std::vector<std::string>& argv, int seconds = 60,
                     ErrorOutput errorOutput = ErrorOutput::Apart);

// A program built in this tree, by its path below the build folder
// ($KORVANE_BINARY_DIR, or the current folder when it is not set).
std::string builtProgram(const std::string& relativePath);

// Writes bytes to a new file.
void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> readFile(const std::string& path);
// length bytes of a file from offset (fewer where the file ends).
std::string readRange(const std::string& path, std::uint64_t offset, std::uint64_t length);
// A reproducible pseudo-random byte pattern.
std::vector<std::uint8_t> pattern(std::size_t size, std::uint32_t seed);

} // namespace korvane::device::testing

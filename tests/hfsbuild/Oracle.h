// Runs the outside tools that judge built volumes (sleuthkit, 7-Zip), each
// under a time limit, and collects their output.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace korvane::testing {

struct CommandResult {
    int exitCode = -1;
    std::string output; // standard output and standard error
};

// Runs argv (no shell; arguments are passed as they are) under `timeout`,
// its standard input /dev/null.
CommandResult runCommand(const std::vector<std::string>& argv, int seconds = 60);
// True when a program of this name is on PATH.
bool haveProgram(const std::string& name);

// A fresh empty folder under the system's temporary folder, removed by the destructor.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The rest of the line after the first occurrence of label ("" when absent),
// for reading "Label: value" reports such as fsstat's.
std::string lineAfter(const std::string& text, const std::string& label);
// fls -r -p output: path -> inode number, without sleuthkit's own "$" entries.
std::map<std::string, unsigned long> flsPaths(const std::string& output);
// SHA-256 of every regular file under a folder, by path relative to it.
std::map<std::string, std::string> hashTree(const std::string& folder);
std::string sha256OfFile(const std::string& path);

} // namespace korvane::testing

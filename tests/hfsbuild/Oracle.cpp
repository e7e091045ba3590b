#include "Oracle.h"

#include "Sha256.h"
#include "TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <unistd.h>

namespace korvane::testing {

CommandResult runCommand(const std::vector<std::string>& argv, int seconds)
{
    using namespace korvane::device::testing;
    RunResult run = runProgram(argv, seconds, ErrorOutput::Merged);
    CommandResult result;
    result.exitCode = run.status;
    result.output = std::move(run.output);
    return result;
}

bool haveProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

TempFolder::TempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "korvane-XXXXXX").string();
    if (::mkdtemp(pattern.data()))
        path_ = pattern;
}

TempFolder::~TempFolder()
{
    if (!path_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
}

std::string lineAfter(const std::string& text, const std::string& label)
{
    const std::size_t at = text.find(label);
    if (at == std::string::npos)
        return "";
    const std::size_t end = text.find('\n', at);
    return text.substr(at + label.size(), end == std::string::npos ? std::string::npos : end - at - label.size());
}

std::map<std::string, unsigned long> flsPaths(const std::string& output)
{
    std::map<std::string, unsigned long> out;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        // "r/r 19:\tDocs/readme.txt" (deleted entries carry a "*" we never expect)
        const std::size_t colon = line.find(":\t");
        const std::size_t space = line.find(' ');
        if (colon == std::string::npos || space == std::string::npos || space > colon)
            continue;
        const std::string path = line.substr(colon + 2);
        if (path.empty() || path[0] == '$')
            continue;
        out[path] = std::strtoul(line.c_str() + space + 1, nullptr, 10);
    }
    return out;
}

std::string sha256OfFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    Sha256 sha;
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        const auto n = static_cast<std::size_t>(in.gcount());
        sha.update(std::span<const std::byte>(reinterpret_cast<const std::byte*>(buf.data()), n));
    }
    return sha.hex();
}

std::map<std::string, std::string> hashTree(const std::string& folder)
{
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            out[std::filesystem::relative(e.path(), folder).string()] = sha256OfFile(e.path().string());
    return out;
}

} // namespace korvane::testing

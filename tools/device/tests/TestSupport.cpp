#include "TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korvane::device::testing {

ScratchDir::ScratchDir()
{
    std::string templ = (std::filesystem::temp_directory_path() / "korvane-device-XXXXXX").string();
    if (!::mkdtemp(templ.data()))
        throw std::runtime_error("cannot make a scratch folder");
    path_ = templ;
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

RunResult runProgram(const std::vector<std::string>& argv, int seconds, ErrorOutput errorOutput)
{
    ScratchDir dir;
    const std::string out = dir / "out", err = dir / "err";
    std::vector<std::string> full = {"timeout", std::to_string(seconds)};
    full.insert(full.end(), argv.begin(), argv.end());
    std::vector<char*> args;
    for (auto& a : full)
        args.push_back(a.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (errorOutput == ErrorOutput::Merged)
        posix_spawn_file_actions_adddup2(&actions, 1, 2); // one open file: one offset for both streams
    else
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    RunResult result;
    if (posix_spawnp(&pid, "timeout", &actions, nullptr, args.data(), environ) == 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status))
            result.status = WEXITSTATUS(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.output = slurp(out);
    result.errors = slurp(err);
    return result;
}

std::string builtProgram(const std::string& relativePath)
{
    const char* dir = std::getenv("KORVANE_BINARY_DIR");
    return std::string(dir ? dir : ".") + "/" + relativePath;
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream outFile(path, std::ios::binary | std::ios::trunc);
    outFile.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> readFile(const std::string& path)
{
    std::string s = slurp(path);
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

std::vector<std::uint8_t> pattern(std::size_t size, std::uint32_t seed)
{
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        if (i % 4 == 0)
            x = x * 1664525u + 1013904223u;
        bytes[i] = static_cast<std::uint8_t>(x >> (8 * (i % 4)));
    }
    return bytes;
}

std::string readRange(const std::string& path, std::uint64_t offset, std::uint64_t length)
{
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string out(length, '\0');
    in.read(out.data(), static_cast<std::streamsize>(length));
    out.resize(static_cast<std::size_t>(std::max<std::streamsize>(0, in.gcount())));
    return out;
}

} // namespace korvane::device::testing

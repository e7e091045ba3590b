// Running the built map tools and the outside oracles (sgdisk, parted, mmls)
// through the shell, each under a timeout, for the tool and root tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace korvane::partmap::scripted {

struct ShellResult {
    int status = -1;
    std::string output;
    bool contains(const std::string& text) const { return output.find(text) != std::string::npos; }
};

inline ShellResult sh(const std::string& command)
{
    ShellResult r;
    FILE* p = ::popen(("(" + command + ") 2>&1").c_str(), "r");
    if (!p)
        return r;
    std::array<char, 4096> buf {};
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p))
        r.output.append(buf.data(), n);
    int raw = ::pclose(p);
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return r;
}

inline std::string toolPath(const std::string& name)
{
    const char* bin = std::getenv("KORVANE_BINARY_DIR");
    std::string dir = name == "Mapwright" ? "mapwright" : "tablewright";
    return std::string(bin ? bin : ".") + "/tools/" + dir + "/" + name;
}

// Runs a tool on target with the command lines in script on its standard input.
inline ShellResult runTool(const std::string& tool, const std::string& target, const std::string& script)
{
    std::string path = (std::filesystem::temp_directory_path() / "partmap-script-XXXXXX").string();
    int fd = ::mkstemp(path.data());
    if (fd < 0)
        return ShellResult {};
    std::size_t done = 0;
    while (done < script.size()) {
        ssize_t n = ::write(fd, script.data() + done, script.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    ShellResult r = sh("timeout 20 " + toolPath(tool) + " " + target + " < " + path);
    ::unlink(path.c_str());
    return r;
}

inline bool have(const std::string& program)
{
    return sh("command -v " + program).status == 0;
}

// A scratch folder removed again at the end of the test.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "partmap-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~ScratchDir()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // A zero-filled image of megabytes MiB.
    std::string image(const std::string& name, int megabytes) const
    {
        std::string p = file(name);
        sh("truncate -s " + std::to_string(megabytes) + "M " + p);
        return p;
    }

private:
    std::string path_;
};

// Digest of a run of 512-byte sectors of a file or device.
inline std::string sectorsDigest(const std::string& path, std::uint64_t firstSector, std::uint64_t sectors)
{
    return sh("dd if=" + path + " bs=512 skip=" + std::to_string(firstSector) + " count=" + std::to_string(sectors) +
              " status=none | sha256sum")
        .output;
}

} // namespace korvane::partmap::scripted

namespace korvane::partmap::scripted {

// A loop device over an image, detached again when the guard goes: with
// partition scanning (so the kernel accepts partitions), a chosen logical
// block size, and read-only when asked.
class LoopGuard {
public:
    LoopGuard(const std::string& image, std::uint32_t blockSize, bool readOnly = false)
    {
        ShellResult r = sh("losetup -f --show -P --sector-size " + std::to_string(blockSize) +
                           (readOnly ? " -r " : " ") + image);
        if (r.status == 0 && r.output.rfind("/dev/loop", 0) == 0)
            node_ = r.output.substr(0, r.output.find('\n'));
        else
            error_ = r.output;
    }
    ~LoopGuard()
    {
        if (!node_.empty())
            sh("losetup -d " + node_);
    }
    LoopGuard(const LoopGuard&) = delete;
    LoopGuard& operator=(const LoopGuard&) = delete;

    bool ok() const { return !node_.empty(); }
    const std::string& error() const { return error_; }
    const std::string& node() const { return node_; }
    std::string kernelName() const { return node_.substr(5); }
    // The kernel's node of partition number, "/dev/loop3p2".
    std::string partition(int number) const { return node_ + "p" + std::to_string(number); }

private:
    std::string node_;
    std::string error_;
};

} // namespace korvane::partmap::scripted

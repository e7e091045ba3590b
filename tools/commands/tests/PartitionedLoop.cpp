/*
 * Sets up a partitioned loop device in the constructor and detaches it in the destructor. The
 * constructor stops at the first problem and leaves the reason in unavailable_ or error_, so
 * callers must look at both before using the node or the diskseq. node_ also records that a device
 * was attached: once it is set, the destructor detaches it even if a later step failed.
 */
#include "PartitionedLoop.h"

#include "device/Blkpg.h"

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace korvane::commands::testing {

using korvane::testing::runCommand;

std::string built(const std::string& path) { return std::string(std::getenv("KORVANE_BINARY_DIR")) + "/" + path; }

PartitionedLoop::PartitionedLoop(const std::string& folder)
{
    if (::geteuid() != 0) {
        unavailable_ = "needs root for a loop device";
        return;
    }
    for (const char* tool : {"losetup", "sgdisk", "fsstat"})
        if (!korvane::testing::haveProgram(tool)) {
            unavailable_ = std::string(tool) + " is not installed";
            return;
        }
    const std::string image = folder + "/disk.img";
    {
        // The inner scope closes the file, so the image has its full 32 MiB before sgdisk opens
        // it.
        std::ofstream f(image, std::ios::binary | std::ios::trunc);
        f.seekp((32 << 20) - 1);
        f.put('\0');
    }
    auto map = runCommand({"sgdisk", "-n", "1:2048:+4M", "-n", "2:20480:+16M", "-t", "2:AF00", image});
    if (map.exitCode != 0) {
        error_ = map.output;
        return;
    }
    auto loop = runCommand({"losetup", "-f", "--show", image});
    if (loop.exitCode != 0) {
        unavailable_ = "no loop device: " + loop.output;
        return;
    }
    node_ = loop.output.substr(0, loop.output.find('\n'));
    // As the map tools do after writing a map: the kernel learns the
    // partitions (and forgets any a former user of this loop device left).
    if (Status told = device::Blkpg::update(node_, {{1, 2048ull * 512, 4ull << 20}, {2, 20480ull * 512, 16ull << 20}});
        !told) {
        error_ = told.message();
        return;
    }
    // substr(5) drops "/dev/", so "/dev/loop3" is looked up as "loop3".
    std::ifstream seqFile("/sys/block/" + node_.substr(5) + "/diskseq");
    if (!(seqFile >> seq_))
        unavailable_ = "the kernel gives no diskseq";
}

PartitionedLoop::~PartitionedLoop()
{
    if (!node_.empty())
        runCommand({"losetup", "-d", node_});
}

} // namespace korvane::commands::testing

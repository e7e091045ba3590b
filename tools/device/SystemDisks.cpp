#include "SystemDisks.h"

#include "MountTable.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif

namespace korvane::device {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> readText(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > 4096)
        text.resize(4096);
    auto notBlank = [](unsigned char c) { return c != ' ' && c != '\n' && c != '\t' && c != '\r'; };
    auto first = std::find_if(text.begin(), text.end(), notBlank);
    auto last = std::find_if(text.rbegin(), text.rend(), notBlank).base();
    if (first >= last)
        return std::string();
    return std::string(first, last);
}

std::optional<std::uint64_t> readNumber(const std::string& path)
{
    auto text = readText(path);
    if (!text || text->empty())
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc() || end != text->data() + text->size())
        return std::nullopt;
    return value;
}

// "259:3" -> (259, 3)
std::optional<std::pair<std::uint32_t, std::uint32_t>> parseDeviceNumber(std::string_view text)
{
    auto colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::uint32_t major = 0, minor = 0;
    auto a = std::from_chars(text.data(), text.data() + colon, major);
    auto b = std::from_chars(text.data() + colon + 1, text.data() + text.size(), minor);
    if (a.ec != std::errc() || a.ptr != text.data() + colon || b.ec != std::errc() ||
        b.ptr != text.data() + text.size())
        return std::nullopt;
    return std::make_pair(major, minor);
}

std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The node of a kernel device under devRoot, when it is there and (on a real
// /dev) is the block device with that number.
std::string nodeFor(const std::string& devRoot, const std::string& kernelName, std::uint32_t wantMajor,
                    std::uint32_t wantMinor)
{
    std::string node = devRoot + "/" + kernelName;
    struct stat st {};
    if (::stat(node.c_str(), &st) != 0)
        return {};
    if (S_ISBLK(st.st_mode))
        return (major(st.st_rdev) == wantMajor && minor(st.st_rdev) == wantMinor) ? node : std::string();
    // A made-up tree for tests holds plain files; a real /dev never does.
    return devRoot == "/dev" ? std::string() : node;
}

} // namespace

SystemDisks::SystemDisks(std::string sysRoot, std::string devRoot, std::string procRoot)
    : sysRoot_(std::move(sysRoot)), devRoot_(std::move(devRoot)), procRoot_(std::move(procRoot))
{
}

SystemDisks::BlockEntry SystemDisks::readEntry(const std::string& kernelName) const
{
    const std::string dir = sysRoot_ + "/block/" + kernelName;
    BlockEntry entry;
    WholeDiskInfo& disk = entry.disk;
    disk.kernelName = kernelName;
    if (auto dev = readText(dir + "/dev"))
        if (auto number = parseDeviceNumber(*dev)) {
            disk.major = number->first;
            disk.minor = number->second;
        }
    auto seq = readNumber(dir + "/diskseq");
    auto sectors = readNumber(dir + "/size");
    entry.medium = seq && sectors && *sectors != 0;
    if (entry.medium) {
        disk.diskseq = *seq;
        disk.systemName = SystemName{*seq, 0, false};
        disk.size = *sectors * 512;
        disk.node = nodeFor(devRoot_, kernelName, disk.major, disk.minor);
        disk.logicalBlockSize =
            static_cast<std::uint32_t>(readNumber(dir + "/queue/logical_block_size").value_or(512));
        disk.physicalBlockSize = static_cast<std::uint32_t>(
            readNumber(dir + "/queue/physical_block_size").value_or(disk.logicalBlockSize));
        if (disk.logicalBlockSize == 0)
            disk.logicalBlockSize = 512;
        if (disk.physicalBlockSize == 0)
            disk.physicalBlockSize = disk.logicalBlockSize;
        disk.readOnly = readNumber(dir + "/ro").value_or(0) != 0;
        disk.removable = readNumber(dir + "/removable").value_or(0) != 0;
        disk.loop = fs::exists(dir + "/loop");
        disk.backingFile = readText(dir + "/loop/backing_file").value_or("");
        std::string model = readText(dir + "/device/vendor").value_or("");
        std::string product = readText(dir + "/device/model").value_or("");
        if (!model.empty() && !product.empty())
            model += ' ';
        disk.model = model + product;
        disk.serial = readText(dir + "/device/serial").value_or("");
    }

    // The kernel names its partitions after their disk (sda1, loop3p2):
    // the other entries of the folder are the disk's attributes.
    for (const std::string& child : entries(dir)) {
        if (!child.starts_with(kernelName) || child == kernelName)
            continue;
        const std::string partDir = dir + "/" + child;
        auto number = readNumber(partDir + "/partition");
        if (!number || *number == 0 || *number > 0xFFFFFFFFu)
            continue;
        KernelPartitionInfo part;
        part.number = static_cast<std::uint32_t>(*number);
        part.kernelName = child;
        if (auto dev = readText(partDir + "/dev"))
            if (auto n = parseDeviceNumber(*dev)) {
                part.major = n->first;
                part.minor = n->second;
            }
        if (entry.medium) {
            part.start = readNumber(partDir + "/start").value_or(0) * 512;
            part.size = readNumber(partDir + "/size").value_or(0) * 512;
            part.node = nodeFor(devRoot_, child, part.major, part.minor);
            part.systemName = SystemName{disk.diskseq, part.number, false};
        }
        disk.partitions.push_back(part);
    }
    std::sort(disk.partitions.begin(), disk.partitions.end(),
              [](const auto& a, const auto& b) { return a.number < b.number; });
    return entry;
}

std::vector<WholeDiskInfo> SystemDisks::wholeDisks() const
{
    return listing().disks;
}

DiskListing SystemDisks::listing() const
{
    std::ifstream in(procRoot_ + "/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    return listing(text.str());
}

DiskListing SystemDisks::listing(const std::string& mountInfo) const
{
    std::vector<BlockEntry> scanned;
    for (const std::string& name : entries(sysRoot_ + "/block"))
        scanned.push_back(readEntry(name));

    // The kernel name of the device "/" is on: a disk, or a partition of one.
    std::optional<std::string> root;
    if (const auto number = rootDeviceNumber(mountInfo))
        for (const BlockEntry& entry : scanned) {
            if (entry.disk.major == number->first && entry.disk.minor == number->second)
                root = entry.disk.kernelName;
            for (const KernelPartitionInfo& part : entry.disk.partitions)
                if (!root && part.major == number->first && part.minor == number->second)
                    root = part.kernelName;
            if (root)
                break;
        }

    DiskListing listing;
    for (BlockEntry& entry : scanned)
        if (entry.medium)
            listing.disks.push_back(std::move(entry.disk));
    std::sort(listing.disks.begin(), listing.disks.end(),
              [](const auto& a, const auto& b) { return a.diskseq < b.diskseq; });
    if (root) {
        const int deepest = markStartup(listing.disks, *root);
        if (deepest >= 0)
            listing.startup = static_cast<std::size_t>(deepest);
    }
    return listing;
}

int SystemDisks::markStartup(std::vector<WholeDiskInfo>& disks, const std::string& rootKernelName) const
{
    // Walk down from the device of "/" through the slaves of every mapped or
    // assembled device: each disk met holds part of the root file system.
    std::vector<std::string> pending{rootKernelName};
    int deepest = -1;
    for (std::size_t step = 0; step < pending.size() && step < 64; ++step) {
        const std::string kernel = pending[step];
        for (std::size_t i = 0; i < disks.size(); ++i) {
            const WholeDiskInfo& d = disks[i];
            bool holds = d.kernelName == kernel ||
                         std::any_of(d.partitions.begin(), d.partitions.end(),
                                     [&](const auto& p) { return p.kernelName == kernel; });
            if (holds) {
                disks[i].startup = true;
                deepest = static_cast<int>(i);
            }
        }
        for (const std::string& slave : entries(sysRoot_ + "/block/" + kernel + "/slaves"))
            if (std::find(pending.begin(), pending.end(), slave) == pending.end())
                pending.push_back(slave);
    }
    return deepest;
}

std::optional<WholeDiskInfo> SystemDisks::diskBySeq(std::uint64_t seq) const
{
    for (auto& disk : wholeDisks())
        if (disk.diskseq == seq)
            return disk;
    return std::nullopt;
}

std::optional<WholeDiskInfo> SystemDisks::startupDisk() const
{
    DiskListing found = listing();
    if (!found.startup)
        return std::nullopt;
    return std::move(found.disks[*found.startup]);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> SystemDisks::rootDeviceNumber(const std::string& mountInfo) const
{
    std::optional<std::pair<std::uint32_t, std::uint32_t>> found;
    for (const MountRecord& r : MountTable::parse(mountInfo)) {
        if (r.mountPoint != "/")
            continue;
        if (r.major != 0) {
            found = std::make_pair(r.major, r.minor); // a later mount over "/" hides the earlier one
            continue;
        }
        // An anonymous device number (overlay, btrfs): try the source node.
        struct stat st {};
        if (r.source.starts_with("/dev/") && ::stat(r.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
            found = std::make_pair(static_cast<std::uint32_t>(major(st.st_rdev)),
                                   static_cast<std::uint32_t>(minor(st.st_rdev)));
    }
    return found;
}

std::optional<SystemName> SystemDisks::systemNameForDeviceNumber(std::uint32_t major, std::uint32_t minor) const
{
    for (const auto& disk : wholeDisks()) {
        if (disk.major == major && disk.minor == minor)
            return disk.systemName;
        for (const auto& part : disk.partitions)
            if (part.major == major && part.minor == minor)
                return part.systemName;
    }
    return std::nullopt;
}

std::optional<SystemName> SystemDisks::systemNameForNode(const std::string& node) const
{
    struct stat st {};
    if (::stat(node.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
        return systemNameForDeviceNumber(major(st.st_rdev), minor(st.st_rdev));
    // A made-up tree: match the node's name against the kernel names.
    std::error_code ec;
    fs::path real = fs::weakly_canonical(node, ec);
    if (ec || devRoot_ == "/dev" || real.parent_path() != fs::weakly_canonical(devRoot_, ec))
        return std::nullopt;
    const std::string kernelName = real.filename().string();
    for (const auto& disk : wholeDisks()) {
        if (disk.kernelName == kernelName)
            return disk.systemName;
        for (const auto& part : disk.partitions)
            if (part.kernelName == kernelName)
                return part.systemName;
    }
    return std::nullopt;
}

std::optional<std::string> SystemDisks::nodeForSystemName(const SystemName& name) const
{
    auto disk = diskBySeq(name.disk);
    if (!disk)
        return std::nullopt;
    if (name.wholeDisk())
        return disk->node.empty() ? std::nullopt : std::optional<std::string>(disk->node);
    for (const auto& part : disk->partitions)
        if (part.number == name.partition)
            return part.node.empty() ? std::nullopt : std::optional<std::string>(part.node);
    return std::nullopt;
}

} // namespace korvane::device

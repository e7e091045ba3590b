#include "DiskTool.h"

#include "FatLabel.h"

#include "device/DeviceResolver.h"
#include "hfsplus/BigEndian.h"
#include "hfsplus/VolumeIcon.h"
#include "hfsplus/VolumeReader.h"
#include "hfsplus/VolumeRename.h"
#include "names/VolumeName.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::commands {

namespace {

enum class Kind { Unknown, HfsPlus, Fat, Ext };

struct Probe {
    Kind kind = Kind::Unknown;
    std::string name;  // the volume's name, "" when it has none
};

Probe probeVolume(device::Device& device)
{
    Probe p;
    hfsplus::VolumeReader hfs;
    if (hfsplus::VolumeReader::open(device, &hfs)) {
        p.kind = Kind::HfsPlus;
        // A name that cannot be read is shown as none.
        if (!hfsplus::VolumeRename::name(device, &p.name))
            p.name.clear();
        return p;
    }
    if (FatLabel::isFat(device)) {
        p.kind = Kind::Fat;
        if (!FatLabel::read(device, &p.name))
            p.name.clear();
        return p;
    }
    std::array<unsigned char, 256> super {};
    if (device.size() >= 2048 && device.read(1024, super.data(), super.size()) && super[56] == 0x53
        && super[57] == 0xEF) {
        p.kind = Kind::Ext;
        p.name.assign(reinterpret_cast<const char*>(super.data() + 120), 16);
        p.name.resize(std::strlen(p.name.c_str()));
    }
    return p;
}

bool isMountPoint(const std::vector<MountRecord>& mounts, const std::string& path)
{
    return std::any_of(mounts.begin(), mounts.end(), [&](const MountRecord& m) { return m.mountPoint == path; });
}

bool emptyFolder(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    std::error_code ec;
    return std::filesystem::is_empty(path, ec) && !ec;
}

bool decimal(const char* text)
{
    if (!text || !*text || std::strlen(text) > 9)
        return false;
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

const char* kindText(Kind kind)
{
    switch (kind) {
    case Kind::HfsPlus:
        return "HFS+";
    case Kind::Fat:
        return "FAT";
    case Kind::Ext:
        return "ext";
    default:
        return "unknown";
    }
}

} // namespace

DiskTool::DiskTool(Roots roots) : roots_(std::move(roots)), disks_(roots_.sys, roots_.dev, roots_.proc)
{
    if (roots_.volumes.empty() || roots_.volumes.back() != '/')
        roots_.volumes.push_back('/');
}

std::string DiskTool::usage()
{
    return "usage: disktool -p diskNsM | -u diskN | -m diskNsM | -n diskNsM name | -g diskNsM | -i diskNsM [icon]";
}

std::string DiskTool::ownerOptions(const char* uid, const char* gid)
{
    if (!decimal(uid) || !decimal(gid))
        return {};
    return std::string("uid=") + uid + ",gid=" + gid;
}

std::string DiskTool::folderName(const std::string& volumeName, const std::string& fallback)
{
    std::string name;
    for (char c : volumeName) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '/')
            name.push_back(':');
        else if (u >= 0x20 && u != 0x7f)
            name.push_back(c);
    }
    while (!name.empty() && name.back() == ' ')
        name.pop_back();
    while (!name.empty() && name.front() == ' ')
        name.erase(name.begin());
    if (name.empty() || name == "." || name == "..")
        return fallback;
    return name;
}

std::vector<MountRecord> DiskTool::mounts() const
{
    return device::MountTable::read(roots_.proc);
}

std::vector<MountRecord> DiskTool::mountsOf(const device::SystemName& name, bool wholeDisk) const
{
    std::vector<MountRecord> found;
    for (const MountRecord& m : mounts()) {
        const auto n = disks_.systemNameForDeviceNumber(m.major, m.minor);
        if (!n)
            continue;
        if (wholeDisk ? n->disk == name.disk : *n == name)
            found.push_back(m);
    }
    return found;
}

std::vector<std::string> DiskTool::kernelFileSystems() const
{
    std::vector<std::string> types;
    std::ifstream in(roots_.proc + "/filesystems");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("nodev", 0) == 0)
            continue;
        std::istringstream words(line);
        std::string type;
        if (words >> type)
            types.push_back(type);
    }
    return types;
}

bool DiskTool::kernelCanMount(const std::string& type) const
{
    const auto types = kernelFileSystems();
    return std::find(types.begin(), types.end(), type) != types.end();
}

Status DiskTool::unmountWhere(const device::SystemName& name, bool wholeDisk, std::string* out)
{
    auto found = mountsOf(name, wholeDisk);
    if (found.empty()) {
        *out += name.text() + ": no volume is mounted\n";
        return Status::success();
    }
    // The last mounted first: a volume mounted inside another goes before it.
    std::reverse(found.begin(), found.end());
    Status result = Status::success();
    for (const MountRecord& m : found) {
        if (::umount2(m.mountPoint.c_str(), 0) != 0) {
            const int error = errno;
            const std::string why = error == EBUSY ? "the volume is in use" : std::strerror(error);
            *out += name.text() + ": cannot unmount " + names::printable(m.mountPoint) + ": " + why + "\n";
            if (result)
                result = Status::failure("unmount failed");
            continue;
        }
        *out += name.text() + ": unmounted " + names::printable(m.mountPoint) + "\n";
        // The folder that -m made for it goes with it (only when empty).
        if (m.mountPoint.rfind(roots_.volumes, 0) == 0)
            ::rmdir(m.mountPoint.c_str());
    }
    return result;
}

Status DiskTool::mount(const device::SystemName& name, std::string* out)
{
    const std::string text = name.text();
    if (!mountsOf(name, false).empty()) {
        *out += text + ": already mounted at " + names::printable(mountsOf(name, false).front().mountPoint) + "\n";
        return Status::success();
    }
    const auto node = disks_.nodeForSystemName(name);
    if (!node)
        return Status::failure(text + ": the kernel has no device node for it, so it cannot be mounted");
    Status status;
    auto device = device::FileDevice::open(*node, device::Access::ReadOnly, &status);
    if (!device)
        return Status::failure(text + ": " + status.message());
    const Probe probe = probeVolume(*device);
    device.reset();

    std::vector<std::string> types;
    if (probe.kind == Kind::HfsPlus)
        types = {"hfsplus"};
    else if (probe.kind == Kind::Fat)
        types = {"vfat"};
    else if (probe.kind == Kind::Ext)
        types = {"ext4", "ext3", "ext2"};
    else
        types = kernelFileSystems();
    std::vector<std::string> usable;
    for (const std::string& t : types)
        if (kernelCanMount(t))
            usable.push_back(t);
    if (usable.empty()) {
        if (probe.kind == Kind::Unknown)
            return Status::failure(text + ": no file system this kernel can mount was found on it");
        return Status::failure(text + ": this kernel cannot mount " + kindText(probe.kind) + " volumes (no " +
                               types.front() + " in /proc/filesystems)");
    }

    std::error_code ec;
    std::filesystem::create_directories(roots_.volumes, ec);
    const auto table = mounts();
    const std::string base = folderName(probe.name, text);
    std::string folder;
    bool made = false;
    for (int n = 0; n < 100 && folder.empty(); ++n) {
        const std::string candidate = roots_.volumes + base + (n ? " " + std::to_string(n) : std::string());
        if (::mkdir(candidate.c_str(), 0755) == 0) {
            folder = candidate;
            made = true;
        } else if (errno == EEXIST && !isMountPoint(table, candidate) && emptyFolder(candidate)) {
            folder = candidate;
        }
    }
    if (folder.empty())
        return Status::failure(text + ": no folder for it could be made in " + roots_.volumes);

    const auto disk = disks_.diskBySeq(name.disk);
    const unsigned long flags = disk && disk->readOnly ? MS_RDONLY : 0;
    std::string why;
    for (const std::string& type : usable) {
        // A FAT volume has no owners of its own: run through sudo, it
        // belongs to the user who asked, as Mac OS X gives it to the console
        // user.
        const std::string options =
            type == "vfat" ? ownerOptions(std::getenv("SUDO_UID"), std::getenv("SUDO_GID")) : std::string();
        if (::mount(node->c_str(), folder.c_str(), type.c_str(), flags,
                    options.empty() ? nullptr : options.c_str())
            == 0) {
            *out += text + ": mounted at " + names::printable(folder) + " (" + type + ")\n";
            return Status::success();
        }
        why = std::strerror(errno);
    }
    if (made)
        ::rmdir(folder.c_str());
    return Status::failure(text + ": cannot mount the " + kindText(probe.kind) + " volume: " + why);
}

Status DiskTool::rename(const std::string& target, const std::string& newName, std::string* out)
{
    // Names from the command line or a disk are printed only made safe.
    const std::string shown = names::printable(target);
    // The volume-name rule comes before anything is opened.
    if (const names::VolumeNameProblem p = names::volumeNameProblem(newName); p != names::VolumeNameProblem::None)
        return Status::failure(shown + ": " + names::describe(p));
    if (const auto name = device::SystemName::parse(target)) {
        if (!mountsOf(*name, false).empty())
            return Status::failure(name->text() + ": the volume is mounted; unmount it before renaming it");
    }
    Status status;
    auto device = device::openDevice(target, device::Access::ReadWrite, &status);
    if (!device)
        return Status::failure(shown + ": " + status.message());
    const Probe probe = probeVolume(*device);
    Status result;
    if (probe.kind == Kind::HfsPlus)
        result = hfsplus::VolumeRename::rename(*device, newName);
    else if (probe.kind == Kind::Fat)
        result = FatLabel::write(*device, newName);
    else
        return Status::failure(shown + ": it holds neither an HFS+ nor a FAT volume, so it cannot be renamed");
    if (!result)
        return Status::failure(shown + ": " + result.message());
    *out += shown + ": renamed to " + names::printable(newName) + "\n";
    return Status::success();
}

namespace {

// The bytes of an icon family file: a regular file (no link followed), at
// most VolumeIcon::kMaximumBytes long, whose head is "icns" and its length.
Status readIconFamily(const std::string& path, std::vector<std::byte>* out)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return Status::failure("cannot open " + names::printable(path) + ": " + std::strerror(errno));
    struct stat st {};
    Status result;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        result = Status::failure(names::printable(path) + " is not a regular file");
    } else if (st.st_size < 8 || std::uint64_t(st.st_size) > hfsplus::VolumeIcon::kMaximumBytes) {
        result = Status::failure(names::printable(path) + " is not an icon family file of a size a volume icon may have");
    } else {
        out->resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (done < out->size()) {
            const ssize_t n = ::read(fd, out->data() + done, out->size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        // An icon family file starts with its type and its length, big-endian.
        const std::uint32_t length = done >= 8 ? hfsplus::load32(*out, 4) : 0;
        if (done != out->size())
            result = Status::failure("cannot read " + names::printable(path));
        else if (std::memcmp(out->data(), "icns", 4) != 0 || length != out->size())
            result = Status::failure(names::printable(path) + " is not an icon family file (.icns)");
    }
    ::close(fd);
    return result;
}

} // namespace

Status DiskTool::icon(const std::string& target, const std::string& iconFile, std::string* out)
{
    // Names from the command line or a disk are printed only made safe.
    const std::string shown = names::printable(target);
    if (const auto name = device::SystemName::parse(target)) {
        if (!mountsOf(*name, false).empty())
            return Status::failure(name->text() + ": the volume is mounted; unmount it before giving it an icon");
    }
    std::vector<std::byte> bytes;
    if (!iconFile.empty())
        if (Status s = readIconFamily(iconFile, &bytes); !s)
            return Status::failure(shown + ": " + s.message());
    Status status;
    auto device = device::openDevice(target, device::Access::ReadWrite, &status);
    if (!device)
        return Status::failure(shown + ": " + status.message());
    if (probeVolume(*device).kind != Kind::HfsPlus)
        return Status::failure(shown + ": only an HFS+ volume takes a custom icon");
    if (Status s = hfsplus::VolumeIcon::set(*device, bytes); !s)
        return Status::failure(shown + ": " + s.message());
    *out += shown + (iconFile.empty() ? ": custom icon flag set\n" : ": custom icon set from " + names::printable(iconFile) + "\n");
    return Status::success();
}

Status DiskTool::encoding(const std::string& target, std::string* out)
{
    // Names from the command line or a disk are printed only made safe.
    const std::string shown = names::printable(target);
    Status status;
    auto device = device::openDevice(target, device::Access::ReadOnly, &status);
    if (!device)
        return Status::failure(shown + ": " + status.message());
    const Probe probe = probeVolume(*device);
    if (probe.kind != Kind::HfsPlus) {
        *out += shown + ": a " + std::string(kindText(probe.kind)) + " volume has no HFS name encoding\n";
        return Status::success();
    }
    std::uint32_t textEncoding = 0;
    if (Status s = hfsplus::VolumeRename::name(*device, nullptr, &textEncoding); !s)
        return Status::failure(shown + ": " + s.message());
    *out += shown + ": The volume encoding is " + std::to_string(textEncoding) + "\n";
    return Status::success();
}

int DiskTool::run(const std::vector<std::string>& args, std::string* out)
{
    if (args.size() < 2 || args[0].size() != 2 || args[0][0] != '-') {
        *out += usage() + "\n";
        return 1;
    }
    const char mode = args[0][1];
    const std::size_t wanted = mode == 'n' ? 3 : 2;
    const bool counted = args.size() == wanted || (mode == 'i' && args.size() == 3);
    if (!counted || std::string("pumngi").find(mode) == std::string::npos) {
        *out += usage() + "\n";
        return 1;
    }
    Status result;
    if (mode == 'n') {
        result = rename(args[1], args[2], out);
    } else if (mode == 'i') {
        result = icon(args[1], args.size() == 3 ? args[2] : std::string(), out);
    } else if (mode == 'g') {
        result = encoding(args[1], out);
    } else {
        const auto name = device::SystemName::parse(args[1]);
        if (!name) {
            *out += "disktool: " + names::printable(args[1]) + " is not a device name (diskN or diskNsM)\n";
            return 1;
        }
        if (mode == 'm' && name->wholeDisk()) {
            // A whole disk: every partition of it.
            const auto disk = disks_.diskBySeq(name->disk);
            if (!disk) {
                *out += "disktool: " + name->text() + ": no such disk\n";
                return 1;
            }
            bool any = false;
            for (const auto& part : disk->partitions) {
                std::string line;
                Status s = mount(part.systemName, &line);
                any = any || s.ok();
                *out += s ? line : s.message() + "\n";
            }
            return any ? 0 : 1;
        }
        if (mode == 'm')
            result = mount(*name, out);
        else
            result = unmountWhere(*name, mode == 'u', out);
    }
    if (!result) {
        if (result.message() != "unmount failed")
            *out += result.message() + "\n";
        return 1;
    }
    return 0;
}

} // namespace korvane::commands

#include "NewfsMsdos.h"

#include "device/DeviceResolver.h"
#include "device/MountTable.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace korvane::commands {

namespace {

bool executable(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Runs argv (argv[0] an absolute path) without a shell, standard input
// /dev/null, both output streams into *output; the exit status, or -1.
int runTool(const std::vector<std::string>& argv, std::string* output)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // A plain environment: the tool runs as root and sees nothing of ours.
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char locale[] = "LC_ALL=C";
    char* env[] = {path, locale, nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        *output += std::string("cannot run ") + argv[0] + ": " + std::strerror(spawned) + "\n";
        return -1;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0)
            output->append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

std::string NewfsMsdos::usage() { return "usage: newfs_msdos special"; }

Status NewfsMsdos::parse(const std::vector<std::string>& args, NewfsMsdosOptions* out)
{
    if (args.size() != 1 || args[0].empty())
        return Status::failure((args.empty() ? "no device given" : "exactly one device, and nothing else") +
                               std::string("\n") + usage());
    if (args[0][0] == '-')
        return Status::failure("unknown option " + args[0] + "\n" + usage());
    out->special = args[0];
    return Status::success();
}

std::string NewfsMsdos::systemMkfs()
{
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"})
        if (executable(std::string(folder) + "mkfs.fat"))
            return std::string(folder) + "mkfs.fat";
    return {};
}

Status NewfsMsdos::arguments(const std::string& special, std::vector<std::string>* out)
{
    Status opened;
    auto device = device::openDevice(special, device::Access::ReadWrite, &opened);
    if (!device)
        return opened;
    out->clear();
    if (auto* range = dynamic_cast<device::RangeDevice*>(device.get())) {
        const std::uint32_t block = range->blockSize();
        if (block == 0 || range->offset() % block != 0)
            return Status::failure(special + " does not start on a block of its disk");
        if (range->size() < 1024)
            return Status::failure(special + " is too small for a FAT volume");
        out->push_back("--offset=" + std::to_string(range->offset() / block));
        out->push_back(range->parent().name());
        out->push_back(std::to_string(range->size() / 1024));
    } else {
        out->push_back(device->name());
    }
    return Status::success();
}

Status NewfsMsdos::run(const NewfsMsdosOptions& o, const NewfsMsdosSystem& system, std::string* report)
{
    if (Status s = device::MountTable::refuseMounted(o.special, system.disks, system.proc); !s)
        return s;
    const std::string mkfs = system.mkfs.empty() ? systemMkfs() : system.mkfs;
    if (mkfs.empty() || !executable(mkfs))
        return Status::failure("mkfs.fat is not installed (the dosfstools package), so no FAT volume can be made");
    std::vector<std::string> argv;
    if (Status s = arguments(o.special, &argv); !s)
        return s;
    argv.insert(argv.begin(), mkfs);
    std::string output;
    const int status = runTool(argv, &output);
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    if (status != 0)
        return Status::failure("mkfs.fat could not make the volume on " + o.special +
                               (output.empty() ? std::string() : ":\n" + output));
    *report = (output.empty() ? std::string() : output + "\n") + "Initialized " + o.special + " as a FAT volume";
    return Status::success();
}

} // namespace korvane::commands

#include "RecordFolder.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>

namespace korvane::slabshift {

namespace {

Status errnoFailure(const std::string& what)
{
    return Status::failure(what + ": " + std::strerror(errno));
}

// A folder that root owns and only root may write, reached by no link.
Status checkFolder(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errnoFailure("cannot look at " + path);
    if (!S_ISDIR(st.st_mode))
        return Status::failure(path + " is not a folder");
    if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Status::failure(path + " may be written by others than root: its records would not be safe there");
    return Status::success();
}

Status makeFolder(const std::string& path)
{
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        return errnoFailure("cannot make " + path);
    return checkFolder(path);
}

std::string parentOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace

Status RecordFolder::identify(const device::Device& device, device::DeviceIdentity* identity)
{
    return device::identifyDevice(device, identity);
}

Status RecordFolder::ensure()
{
    if (Status s = makeFolder(parentOf(path_)); !s)
        return s;
    return makeFolder(path_);
}

Status RecordFolder::syncFolder()
{
    const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errnoFailure("cannot open " + path_);
    const int synced = ::fsync(fd);
    ::close(fd);
    return synced == 0 ? Status::success() : errnoFailure("cannot flush " + path_);
}

Status RecordFolder::list(const std::string& diskKey, std::vector<RecordName>* names)
{
    names->clear();
    struct stat st {};
    if (::lstat(path_.c_str(), &st) != 0 && errno == ENOENT)
        return Status::success();
    if (Status s = checkFolder(path_); !s)
        return s;
    DIR* dir = ::opendir(path_.c_str());
    if (!dir)
        return errnoFailure("cannot list " + path_);
    // A finished move's note serves a run of the same move soon after (one
    // whose end was not seen); a day on it only stands in the way.
    const time_t stale = ::time(nullptr) - 24 * 60 * 60;
    while (const dirent* entry = ::readdir(dir)) {
        auto name = RecordName::parse(entry->d_name);
        if (!name)
            continue;
        if (name->done) {
            const std::string file = path_ + "/" + entry->d_name;
            if (::lstat(file.c_str(), &st) == 0 && st.st_mtime < stale) {
                ::unlink(file.c_str());
                continue;
            }
        }
        if (name->diskKey == diskKey)
            names->push_back(*name);
    }
    ::closedir(dir);
    return Status::success();
}

std::unique_ptr<device::Device> RecordFolder::open(const RecordName& name, bool create, std::uint64_t size,
                                                   Status* status)
{
    const std::string file = path_ + "/" + name.text();
    if (create) {
        if (Status s = ensure(); !s) {
            *status = s;
            return nullptr;
        }
        const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            *status = errnoFailure("cannot make " + file);
            return nullptr;
        }
        const bool made = ::ftruncate(fd, static_cast<off_t>(size)) == 0 && ::fsync(fd) == 0;
        const int saved = errno;
        ::close(fd);
        if (!made) {
            errno = saved;
            *status = errnoFailure("cannot size " + file);
            ::unlink(file.c_str());
            return nullptr;
        }
        if (Status s = syncFolder(); !s) {
            *status = s;
            return nullptr;
        }
    } else if (Status s = checkFolder(path_); !s) {
        *status = s;
        return nullptr;
    }
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0) {
        *status = Status::failure(file + " is not a record file of root's");
        return nullptr;
    }
    return device::FileDevice::open(file, device::Access::ReadWrite, status);
}

Status RecordFolder::finish(const RecordName& name)
{
    RecordName done = name;
    done.done = true;
    const std::string from = path_ + "/" + name.text(), to = path_ + "/" + done.text();
    if (::rename(from.c_str(), to.c_str()) != 0)
        return errnoFailure("cannot rename " + from);
    if (Status s = syncFolder(); !s)
        return s;
    // The journal areas are no longer needed; the slots stay.
    (void)::truncate(to.c_str(), static_cast<off_t>(kJournalStart));
    return Status::success();
}

Status RecordFolder::remove(const RecordName& name)
{
    const std::string file = path_ + "/" + name.text();
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        return errnoFailure("cannot remove " + file);
    return syncFolder();
}

} // namespace korvane::slabshift

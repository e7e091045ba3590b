#include "FileTarget.h"

#include "StorageIdentity.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif
#ifdef __APPLE__
#include <sys/disk.h>
#endif

namespace korvane::extentor {

int FileTarget::CreateNew(const char* path)
{
    return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

int FileTarget::OpenExisting(const char* path)
{
    return ::open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
}

int FileTarget::OpenForReading(const char* path)
{
    return ::open(path, O_RDONLY | O_CLOEXEC);
}

namespace {

int Apart(int fd, const device::Device& source, bool& onSource)
{
    onSource = false;
    if (fd < 0)
        return -1;
    if (StorageIdentity::OfDescriptor(fd).ConflictsWith(StorageIdentity::OfDevice(source))) {
        onSource = true;
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int FileTarget::CreateNewApart(const char* path, const device::Device& source, bool& onSource)
{
    int fd = Apart(CreateNew(path), source, onSource);
    if (onSource)
        ::unlink(path);
    return fd;
}

int FileTarget::OpenExistingApart(const char* path, const device::Device& source, bool& onSource)
{
    return Apart(OpenExisting(path), source, onSource);
}

int FileTarget::OpenForReadingApart(const char* path, const device::Device& source, bool& onSource)
{
    return Apart(OpenForReading(path), source, onSource);
}

namespace {

// pread or pwrite until every byte went through; the end of the file
// before the last byte is a failure.
template <typename Pointer, typename Call>
bool Transfer(int fd, std::uint64_t offset, Pointer p, std::size_t length, Call call)
{
    while (length > 0) {
        ssize_t done = call(fd, p, length, static_cast<off_t>(offset));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        p += done;
        offset += static_cast<std::uint64_t>(done);
        length -= static_cast<std::size_t>(done);
    }
    return true;
}

} // namespace

bool FileTarget::WriteAll(int fd, std::uint64_t offset, const void* data, std::size_t length)
{
    return Transfer(fd, offset, static_cast<const char*>(data), length, ::pwrite);
}

bool FileTarget::ReadAll(int fd, std::uint64_t offset, void* data, std::size_t length)
{
    return Transfer(fd, offset, static_cast<char*>(data), length, ::pread);
}

bool FileTarget::Size(int fd, std::uint64_t& size)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    if (S_ISREG(st.st_mode)) {
        size = static_cast<std::uint64_t>(st.st_size);
        return true;
    }
#ifdef __linux__
    if (S_ISBLK(st.st_mode)) {
        std::uint64_t bytes = 0;
        if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0)
            return false;
        size = bytes;
        return true;
    }
#endif
#ifdef __APPLE__
    if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)) {
        std::uint32_t blockSize = 0;
        std::uint64_t blocks = 0;
        if (::ioctl(fd, DKIOCGETBLOCKSIZE, &blockSize) != 0 || ::ioctl(fd, DKIOCGETBLOCKCOUNT, &blocks) != 0)
            return false;
        size = blocks * blockSize;
        return true;
    }
#endif
    off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0)
        return false;
    size = static_cast<std::uint64_t>(end);
    return true;
}

bool FileTarget::IsRegular(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace korvane::extentor

// Loaded into a program under test (LD_PRELOAD): kills it with SIGKILL when
// it is about to make its write number KORVANE_KILL_AT_WRITE + 1 (counted
// over pwrite calls, on any file), so that exactly that many writes were
// made; and when KORVANE_COUNT_WRITES names a file, writes the number of
// writes made there when the program ends normally.
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

long long writes = 0;

long long limit()
{
    static const long long value = [] {
        const char* text = std::getenv("KORVANE_KILL_AT_WRITE");
        return text ? std::atoll(text) : -1;
    }();
    return value;
}

using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);

ssize_t counted(const char* name, int fd, const void* buffer, size_t count, off_t offset)
{
    if (limit() >= 0 && writes >= limit())
        ::kill(::getpid(), SIGKILL);
    ++writes;
    static const auto real = reinterpret_cast<Pwrite>(::dlsym(RTLD_NEXT, name));
    return real(fd, buffer, count, offset);
}

__attribute__((destructor)) void tell()
{
    if (const char* file = std::getenv("KORVANE_COUNT_WRITES")) {
        if (FILE* f = std::fopen(file, "w")) {
            std::fprintf(f, "%lld\n", writes);
            std::fclose(f);
        }
    }
}

} // namespace

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset)
{
    return counted("pwrite", fd, buffer, count, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset)
{
    return counted("pwrite64", fd, buffer, count, offset);
}

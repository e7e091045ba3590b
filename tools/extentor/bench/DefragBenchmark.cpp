// Times the defragment mode (9) on heavily fragmented volumes made by the
// HFS+ library's builder, beside the time dd takes to copy the same number of
// bytes within the same file and flush them, and prints both and their ratio.
// Not run by ctest.
//
//   extentor_defrag_benchmark [image path] [rounds] [size]
// The image (default /tmp/extentor-defrag-bench.img) is made anew for each of
// the rounds (default 5): the mode changes it. Without a size the benchmark
// runs a 1 GiB and a 4 GiB volume; a size (bytes, or with K, M or G) runs
// that one alone. The image is written in full before each run (no holes,
// as on a real disk, where no write lands in a block the file system still
// has to allocate, and in long stretches) and flushed, so that neither the
// engine nor dd pays for the build. The medians of each size close its
// output. Where the statistics of the disk that holds the image can be read
// (/sys/dev/block), each run's writes are printed too (MiB and requests),
// the disk's own cost of a request and of a MiB is probed, and the ratio of
// the time the disk needs for the two runs' writes follows the medians.
#include "BenchSupport.h"
#include "extentor/Extentor.h"
#include "extentor/LineWriter.h"
#include "hfsplus/VolumeBuilder.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

using namespace korvane::extentor::bench;

constexpr std::uint32_t kBlockSize = 4096;

// Adds up the blocks of every move ("Progress,UpdateExtent,index,new start,
// new count,old start,old count") without keeping the lines.
class MoveCounter final : public korvane::extentor::LineWriter {
public:
    std::uint64_t moves = 0;
    std::uint64_t blocks = 0;
    bool fatal = false;

protected:
    void Emit(std::string_view text) override
    {
        for (std::size_t at = 0; at < text.size();) {
            std::size_t end = text.find('\n', at);
            std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
            constexpr std::string_view kMove = "Progress,UpdateExtent,";
            if (line.starts_with(kMove)) {
                // index, new start, new count: the third field (counted
                // without sscanf, which would cost the run a good part of
                // its time here).
                std::string_view fields = line.substr(kMove.size());
                std::size_t first = fields.find(',');
                std::size_t second = first == std::string_view::npos ? first : fields.find(',', first + 1);
                std::uint32_t count = 0;
                if (second != std::string_view::npos &&
                    std::from_chars(fields.data() + second + 1, fields.data() + fields.size(), count).ec == std::errc()) {
                    ++moves;
                    blocks += count;
                }
            }
            if (line.rfind("FATALDISKERROR", 0) == 0) {
                fatal = true;
                std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
            }
            at = end == std::string_view::npos ? text.size() : end + 1;
        }
    }
};

// Copies every byte of from into a new file to (zeros where from has holes)
// and flushes it: the file system lays the copy out in long stretches, as a
// disk holds a volume, where the builder's file, written out of order and
// then filled, lies in thousands of pieces. False when it cannot.
bool CopyInFull(const std::string& from, const std::string& to)
{
    int in = ::open(from.c_str(), O_RDONLY);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = in >= 0 && out >= 0;
    std::vector<char> buffer(4u << 20);
    while (ok) {
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = ::write(out, buffer.data(), static_cast<std::size_t>(n)) == n;
    }
    ok = ok && ::fsync(out) == 0;
    if (in >= 0)
        ::close(in);
    if (out >= 0)
        ::close(out);
    return ok;
}

// What the disk that holds a file has written so far: requests and 512-byte
// sectors, from its statistics under /sys (none where there are none, as on
// a file system in memory). The disk's time goes mostly with these, so each
// run's are printed beside its time.
struct DiskWrites {
    std::uint64_t requests = 0;
    std::uint64_t sectors = 0;
    bool known = false;
};

DiskWrites WritesOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    std::string file =
        "/sys/dev/block/" + std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)) + "/stat";
    std::FILE* in = std::fopen(file.c_str(), "r");
    if (in == nullptr)
        return {};
    // reads, merged reads, sectors read, ms reading, writes, merged writes, sectors written
    unsigned long long fields[7] = {};
    int read = std::fscanf(in, "%llu %llu %llu %llu %llu %llu %llu", &fields[0], &fields[1], &fields[2], &fields[3],
                           &fields[4], &fields[5], &fields[6]);
    std::fclose(in);
    if (read != 7)
        return {};
    return {fields[4], fields[6], true};
}

// The writes between two readings, printed after a run's time.
struct Written {
    double mib = 0;
    double requests = 0;
};

Written PrintWrites(const DiskWrites& before, const DiskWrites& after)
{
    if (!before.known || !after.known)
        return {};
    Written w{(after.sectors - before.sectors) * 512.0 / 1048576.0, double(after.requests - before.requests)};
    std::printf("  the disk wrote %.1f MiB in %.0f requests\n", w.mib, w.requests);
    return w;
}

// The disk's own cost of a write request and of a MiB, from two writes of
// the same bytes into a file written in full before: once in 8 KiB pieces
// with 4 KiB left between them (a request each), once in one stretch; each
// flushed. With them, the time the disk needs for the writes a run made.
struct DiskCost {
    double perRequest = 0; // seconds
    double perMiB = 0;
    bool known = false;
};

DiskCost ProbeDisk(const std::string& path)
{
    constexpr std::size_t kPiece = 8192, kStride = 12288, kPieces = 20000;
    std::string probe = path + ".probe";
    std::vector<char> data(4u << 20, 7);
    int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    bool ok = fd >= 0;
    for (std::size_t at = 0; ok && at < kPieces * kStride; at += data.size())
        ok = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(data.size());
    ok = ok && ::fsync(fd) == 0;
    ::sync();
    DiskCost cost;
    if (ok) {
        DiskWrites before = WritesOf(probe);
        auto begin = Clock::now();
        for (std::size_t k = 0; ok && k < kPieces; ++k)
            ok = ::pwrite(fd, data.data(), kPiece, static_cast<off_t>(k * kStride)) == static_cast<ssize_t>(kPiece);
        ok = ok && ::fsync(fd) == 0;
        double pieces = SecondsSince(begin);
        DiskWrites middle = WritesOf(probe);
        ::sync();
        begin = Clock::now();
        for (std::size_t at = 0; ok && at < kPieces * kPiece; at += data.size()) {
            std::size_t n = std::min(data.size(), kPieces * kPiece - at);
            ok = ::pwrite(fd, data.data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
        }
        ok = ok && ::fsync(fd) == 0;
        double stretch = SecondsSince(begin);
        DiskWrites after = WritesOf(probe);
        double mib = kPieces * kPiece / 1048576.0;
        if (ok && before.known && after.known && middle.requests > before.requests) {
            cost.perMiB = stretch / mib;
            cost.perRequest = std::max(0.0, (pieces - mib * cost.perMiB) / double(middle.requests - before.requests));
            cost.known = true;
            std::printf("the disk: %.1f us a write request and %.2f ms a MiB (%zu pieces of 8 KiB in %.3f s, "
                        "%.0f MiB in one stretch in %.3f s)\n",
                        cost.perRequest * 1e6, cost.perMiB * 1e3, kPieces, pieces, mib, stretch);
        }
    }
    if (fd >= 0)
        ::close(fd);
    std::remove(probe.c_str());
    return cost;
}

bool Build(const std::string& path, std::uint64_t volumeBytes)
{
    std::string built = path + ".built";
    bool copied = WriteFragmentedVolume(built, volumeBytes, kBlockSize) && CopyInFull(built, path);
    std::remove(built.c_str());
    return copied;
}

// The rounds of one size; false when a round could not run.
bool RunSize(const std::string& path, int rounds, std::uint64_t volumeBytes)
{
    std::vector<double> defrags, dds, ratios;
    std::vector<double> written;            // the disk's writes, defragment / dd
    std::vector<std::pair<Written, Written>> writes; // each round's, defragment and dd
    double gib = volumeBytes / double(1ull << 30);
    std::uint64_t firstBlocks = 0;
    for (int round = 1; round <= rounds; ++round) {
        std::printf("round %d: building %s (%.2f GiB, fragmented, written in full)...\n", round, path.c_str(), gib);
        std::fflush(stdout);
        if (!Build(path, volumeBytes)) {
            std::fprintf(stderr, "cannot build the volume at %s\n", path.c_str());
            std::remove(path.c_str());
            return false;
        }
        // The builder's own file, removed unflushed, and its removal reach the
        // disk now, not during the first timed flush (the engine's).
        ::sync();
        MoveCounter out;
        DiskWrites before = WritesOf(path);
        auto begin = Clock::now();
        korvane::extentor::RunExtentor({path, "9"}, out, nullptr);
        double defrag = SecondsSince(begin);
        DiskWrites after = WritesOf(path);
        if (out.fatal) {
            std::remove(path.c_str());
            return false;
        }
        std::uint64_t bytes = out.blocks * kBlockSize;
        std::printf("defragment: %llu moves, %llu blocks (%.1f MiB) in %.3f s\n",
                    static_cast<unsigned long long>(out.moves), static_cast<unsigned long long>(out.blocks),
                    bytes / 1048576.0, defrag);
        Written defragWrites = PrintWrites(before, after);
        if (round == 1)
            firstBlocks = out.blocks;
        else if (out.blocks != firstBlocks)
            std::printf("the moved blocks differ from round 1's (%llu)\n", static_cast<unsigned long long>(firstBlocks));

        // dd copies as many bytes from the volume's start to its second half,
        // in the same file, and waits for them to reach the disk as the mode does.
        std::vector<std::string> command = {"dd", "if=" + path, "of=" + path, "bs=1M", "iflag=count_bytes",
                                             "oflag=seek_bytes", "conv=notrunc,fsync", "count=" + std::to_string(bytes),
                                             "seek=" + std::to_string(volumeBytes / 2), "status=none"};
        ::sync();
        before = WritesOf(path);
        begin = Clock::now();
        int status = RunArguments(command);
        double dd = SecondsSince(begin);
        after = WritesOf(path);
        std::remove(path.c_str());
        if (status != 0) {
            std::fprintf(stderr, "dd failed (%d)\n", status);
            return false;
        }
        std::printf("dd of the same bytes: %.3f s\n", dd);
        Written ddWrites = PrintWrites(before, after);
        if (defragWrites.mib > 0 && ddWrites.mib > 0) {
            written.push_back(defragWrites.mib / ddWrites.mib);
            writes.emplace_back(defragWrites, ddWrites);
        }
        std::printf("ratio defragment / dd: %.2f\n", dd > 0 ? defrag / dd : 0.0);
        defrags.push_back(defrag);
        dds.push_back(dd);
        ratios.push_back(dd > 0 ? defrag / dd : 0.0);
    }
    auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    auto [fastest, slowest] = std::minmax_element(defrags.begin(), defrags.end());
    auto [ddFastest, ddSlowest] = std::minmax_element(dds.begin(), dds.end());
    std::printf("%.2f GiB, medians of %d rounds: defragment %.3f s (%.3f-%.3f), dd %.3f s (%.3f-%.3f), "
                "ratio %.2f (%.2f-%.2f)\n",
                gib, rounds, Median(defrags), *fastest, *slowest, Median(dds), *ddFastest, *ddSlowest,
                Median(ratios), *low, *high);
    if (!written.empty()) {
        std::printf("%.2f GiB, the disk's writes, defragment / dd: %.2f (%.2f-%.2f)\n", gib, Median(written),
                    *std::min_element(written.begin(), written.end()), *std::max_element(written.begin(), written.end()));
        // What the disk alone needs for each run's writes, at its own cost
        // of a request and of a MiB: the ratio no engine making those writes
        // can go under.
        if (DiskCost cost = ProbeDisk(path); cost.known) {
            std::vector<double> floors;
            for (const auto& [engine, copy] : writes) {
                double e = engine.requests * cost.perRequest + engine.mib * cost.perMiB;
                double d = copy.requests * cost.perRequest + copy.mib * cost.perMiB;
                if (d > 0)
                    floors.push_back(e / d);
            }
            if (!floors.empty())
                std::printf("%.2f GiB, the disk's time for those writes, defragment / dd: %.2f (%.2f-%.2f)\n", gib,
                            Median(floors), *std::min_element(floors.begin(), floors.end()),
                            *std::max_element(floors.begin(), floors.end()));
        }
    }
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string path = argc > 1 ? argv[1] : "/tmp/extentor-defrag-bench.img";
    int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::vector<std::uint64_t> sizes = {1ull << 30, 4ull << 30};
    if (argc > 3) {
        std::uint64_t size = ParseSize(argv[3]);
        if (size < (64ull << 20)) {
            std::fprintf(stderr, "the size must be at least 64M (as in 64M, 1G, 4096M)\n");
            return 1;
        }
        sizes = {size};
    }
    for (std::uint64_t size : sizes) {
        if (!RunSize(path, rounds, size))
            return 1;
    }
    return 0;
}

// Times the defragment mode (9) on a heavily fragmented 1 GiB volume made
// by the HFS+ library's builder, beside the time dd takes to copy the same
// number of bytes within the same file, and prints both and their ratio.
// Not run by ctest.
//
//   extentor_defrag_benchmark [image path] [rounds]
// The image (default /tmp/extentor-defrag-bench.img) is made anew for each of
// the rounds (default 5): the mode changes it. The medians close the output.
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

namespace {

using namespace korvane::extentor::bench;

constexpr std::uint64_t kVolumeBytes = 1ull << 30;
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

bool Build(const std::string& path)
{
    using namespace korvane::hfsplus;
    VolumeBuilder builder(BenchVolume(kVolumeBytes, kBlockSize, "Fragmented", true));
    if (!builder.valid())
        return false;
    // 2,000 files of 9 to 32 fragments with gaps of 1 to 4 blocks, free runs
    // between them: about 250 MiB of data in some 40,000 extents spread
    // over 650 MiB.
    for (int i = 0; i < 2000; ++i) {
        FileOptions o;
        o.data.placement = Placement::Fragmented;
        o.data.fragments = 9 + static_cast<std::uint32_t>(i % 24);
        o.data.gapBlocks = 1 + static_cast<std::uint32_t>(i % 4);
        std::uint64_t size = std::uint64_t(o.data.fragments) * kBlockSize * (1 + i % 2);
        korvane::Status added =
            builder.addFile("/d" + std::to_string(i % 30) + "/f" + std::to_string(i), Content::pattern(size, 7 + i), o);
        if (!added) {
            std::fprintf(stderr, "%s\n", added.message().c_str());
            return false;
        }
        if (i % 7 == 0 && !builder.leaveFree(1 + i % 13))
            return false;
    }
    korvane::Status written = builder.writeImage(path);
    if (!written)
        std::fprintf(stderr, "%s\n", written.message().c_str());
    return static_cast<bool>(written);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string path = argc > 1 ? argv[1] : "/tmp/extentor-defrag-bench.img";
    int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::vector<double> defrags, dds, ratios;
    for (int round = 1; round <= rounds; ++round) {
        std::printf("round %d: building %s (1 GiB, fragmented)...\n", round, path.c_str());
        std::fflush(stdout);
        if (!Build(path)) {
            std::fprintf(stderr, "cannot build the volume at %s\n", path.c_str());
            return 1;
        }
        MoveCounter out;
        auto begin = Clock::now();
        korvane::extentor::RunExtentor({path, "9"}, out, nullptr);
        double defrag = SecondsSince(begin);
        if (out.fatal)
            return 1;
        std::uint64_t bytes = out.blocks * kBlockSize;
        std::printf("defragment: %llu moves, %llu blocks (%.1f MiB) in %.3f s\n",
                    static_cast<unsigned long long>(out.moves), static_cast<unsigned long long>(out.blocks),
                    bytes / 1048576.0, defrag);

        // dd copies as many bytes from the volume's start to its second half,
        // in the same file, and waits for them to reach the disk as the mode does.
        std::vector<std::string> command = {"dd", "if=" + path, "of=" + path, "bs=1M", "iflag=count_bytes",
                                             "oflag=seek_bytes", "conv=notrunc,fsync", "count=" + std::to_string(bytes),
                                             "seek=" + std::to_string(kVolumeBytes / 2), "status=none"};
        begin = Clock::now();
        int status = RunArguments(command);
        double dd = SecondsSince(begin);
        if (status != 0) {
            std::fprintf(stderr, "dd failed (%d)\n", status);
            return 1;
        }
        std::printf("dd of the same bytes: %.3f s\n", dd);
        std::printf("ratio defragment / dd: %.2f\n", dd > 0 ? defrag / dd : 0.0);
        std::remove(path.c_str());
        defrags.push_back(defrag);
        dds.push_back(dd);
        ratios.push_back(dd > 0 ? defrag / dd : 0.0);
    }
    auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("medians of %d rounds: defragment %.3f s, dd %.3f s, ratio %.2f (%.2f-%.2f)\n", rounds, Median(defrags),
                Median(dds), Median(ratios), *low, *high);
    return 0;
}

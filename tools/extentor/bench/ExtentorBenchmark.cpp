// Times the verify mode (11: extent table and bitmap analysis) on a 1 GiB
// volume with 100,000 files made by the HFS+ library's builder, and prints
// the numbers. Not run by ctest.
//
//   extentor_benchmark [image path] [runs]
// The image is made at the path (default /tmp/extentor-bench.img) unless a
// file of the right size is already there.
#include "BenchSupport.h"
#include "extentor/Extentor.h"
#include "extentor/LineWriter.h"
#include "hfsplus/VolumeBuilder.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace korvane::extentor::bench;

constexpr std::uint64_t kVolumeBytes = 1ull << 30;
constexpr int kFiles = 100000;

// Counts the lines without keeping them.
class CountingWriter final : public korvane::extentor::LineWriter {
public:
    std::size_t bytes = 0;
    std::string last;

protected:
    void Emit(std::string_view text) override
    {
        bytes += text.size();
        std::size_t end = text.size() > 1 ? text.rfind('\n', text.size() - 2) : std::string_view::npos;
        last.assign(end == std::string_view::npos ? text : text.substr(end + 1));
    }
};

bool MakeImage(const std::string& path)
{
    using namespace korvane::hfsplus;
    VolumeBuilder builder(BenchVolume(kVolumeBytes, 4096, "Bench", true));
    if (!builder.valid()) {
        std::printf("builder: %s\n", builder.valid().message().c_str());
        return false;
    }
    for (int i = 0; i < kFiles; ++i) {
        std::string path = "/d" + std::to_string(i / 1000) + "/f" + std::to_string(i);
        // Every tenth file in three pieces, to give the table more entries.
        FileOptions fileOptions;
        std::uint64_t size = 4096 + (i % 7) * 1000;
        if (i % 10 == 0) {
            fileOptions.data.placement = Placement::Fragmented;
            fileOptions.data.fragments = 3;
            size = 3 * 4096;
        }
        korvane::Status added = builder.addFile(path, Content::pattern(size, static_cast<std::uint64_t>(i)), fileOptions);
        if (!added) {
            std::printf("add %s: %s\n", path.c_str(), added.message().c_str());
            return false;
        }
    }
    korvane::Status written = builder.writeImage(path);
    if (!written)
        std::printf("write: %s\n", written.message().c_str());
    return static_cast<bool>(written);
}

} // namespace

int main(int argc, char** argv)
{
    std::string path = argc > 1 ? argv[1] : "/tmp/extentor-bench.img";
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != kVolumeBytes) {
        Clock::time_point start = Clock::now();
        if (!MakeImage(path))
            return 1;
        std::printf("made %s: 1 GiB, %d files, in %.2f s\n", path.c_str(), kFiles, SecondsSince(start));
    }
    double best = 1e9;
    double total = 0;
    for (int run = 0; run < runs; ++run) {
        CountingWriter out;
        Clock::time_point start = Clock::now();
        korvane::extentor::RunExtentor({path, "11"}, out, stdin);
        double seconds = SecondsSince(start);
        best = std::min(best, seconds);
        total += seconds;
        if (run == 0)
            std::printf("mode 11 output: %zu bytes, last line: %s", out.bytes, out.last.c_str());
    }
    std::printf("mode 11 on 1 GiB / %d files: best %.3f s, mean %.3f s over %d runs\n", kFiles, best, total / runs, runs);
    return 0;
}

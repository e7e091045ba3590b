// Times the image, restore, copy and rebuild modes (34, 44, 30, 23) on a
// 512 MiB volume that is half full, with cp copying the whole volume beside
// them for scale, and prints the numbers. Not run by ctest.
//
//   extentor_image_benchmark [folder]
// Files are made in the folder (default /tmp) and removed at the end.
#include "BenchSupport.h"
#include "extentor/Extentor.h"
#include "extentor/LineWriter.h"
#include "hfsplus/VolumeBuilder.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace korvane::extentor::bench;

constexpr std::uint64_t kVolumeBytes = 512ull << 20;

class CountingWriter final : public korvane::extentor::LineWriter {
public:
    std::size_t lines = 0;
    bool fatal = false;

protected:
    void Emit(std::string_view text) override
    {
        for (char c : text)
            lines += c == '\n' ? 1 : 0;
        // A blank target's own header lines are expected; a copy's are not.
        fatal = fatal || text.find("FATALDISKERROR: Duplicate") != std::string_view::npos ||
                text.find("Error,") != std::string_view::npos || text.find("repair stops") != std::string_view::npos;
    }
};

bool MakeImage(const std::string& path)
{
    using namespace korvane::hfsplus;
    VolumeBuilder builder(BenchVolume(kVolumeBytes, 4096, "Bench", false));
    if (!builder.valid())
        return false;
    // 256 MiB in 64 files of 4 MiB, with a free stretch after every eighth.
    for (int i = 0; i < 64; ++i) {
        if (!builder.addFile("/f" + std::to_string(i), Content::pattern(4 << 20, static_cast<std::uint64_t>(i))))
            return false;
        if (i % 8 == 7 && !builder.leaveFree(2048))
            return false;
    }
    return static_cast<bool>(builder.writeImage(path));
}

void Blank(const std::string& path)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.seekp(static_cast<std::streamoff>(kVolumeBytes - 1));
    out.put('\0');
}

void Time(const char* what, const std::vector<std::string>& arguments)
{
    CountingWriter out;
    Clock::time_point start = Clock::now();
    korvane::extentor::RunExtentor(arguments, out, stdin);
    double seconds = SecondsSince(start);
    std::printf("%-34s %7.3f s  %6.0f MiB/s of the volume  %zu lines%s\n", what, seconds,
                kVolumeBytes / 1048576.0 / seconds, out.lines, out.fatal ? "  (FAILED)" : "");
}

} // namespace

int main(int argc, char** argv)
{
    std::string dir = argc > 1 ? argv[1] : "/tmp";
    std::string volume = dir + "/extentor-image-bench.img";
    std::string image = dir + "/extentor-image-bench.image";
    std::string target = dir + "/extentor-image-bench-target.img";
    ::unlink(image.c_str());
    Clock::time_point start = Clock::now();
    if (!MakeImage(volume)) {
        std::printf("the volume could not be made\n");
        return 1;
    }
    std::printf("made a 512 MiB volume with 256 MiB of files in %.2f s\n", SecondsSince(start));

    start = Clock::now();
    if (RunArguments({"cp", "--sparse=never", volume, target}) == 0)
        std::printf("%-34s %7.3f s\n", "cp of the whole volume", SecondsSince(start));
    Time("mode 34: image", {volume, "34", image});
    Blank(target);
    Time("mode 44: restore onto a blank file", {target, "44", image});
    Blank(target);
    Time("mode 30: copy onto a blank file", {volume, "30", target});
    Time("mode 23: rebuild of a sound volume", {volume, "23"});

    ::unlink(volume.c_str());
    ::unlink(image.c_str());
    ::unlink(target.c_str());
    return 0;
}

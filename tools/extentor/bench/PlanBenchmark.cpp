// Times the defragment's work in user space without its copies: the plan
// (PlanDefragment), the extent table's updates group by group as the run
// makes them (ApplyDefragMoves) and the formatting of the moves' lines, on
// the extent table of the defragment benchmark's fragmented volume. Not run
// by ctest.
//
//   extentor_plan_benchmark [rounds] [size | image]
// Rounds default to 9. A size (bytes, or with K, M or G; default 4G) builds
// that volume at /tmp/extentor-plan-bench.img and removes it after; an
// image's path reads that image's table instead (opened read-only, never
// written). Medians and ranges of the rounds close the output.
#include "BenchSupport.h"
#include "device/DeviceResolver.h"
#include "extentor/DefragPlan.h"
#include "extentor/HFSPlus.h"
#include "extentor/LineWriter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace korvane::extentor;
using namespace korvane::extentor::bench;

// Keeps nothing: only the formatting is timed.
class NullLineWriter final : public LineWriter {
public:
    std::size_t bytes = 0;

protected:
    void Emit(std::string_view text) override { bytes += text.size(); }
};

void Report(const char* what, const std::vector<double>& seconds)
{
    auto [low, high] = std::minmax_element(seconds.begin(), seconds.end());
    std::printf("%-34s median %8.2f ms (%.2f-%.2f)\n", what, Median(seconds) * 1e3, *low * 1e3, *high * 1e3);
}

int Run(const std::string& image, int rounds)
{
    korvane::Status status;
    std::unique_ptr<korvane::device::Device> device =
        korvane::device::openDevice(image, korvane::device::Access::ReadOnly, &status);
    if (!device) {
        std::fprintf(stderr, "cannot open %s: %s\n", image.c_str(), status.message().c_str());
        return 1;
    }
    NullLineWriter quiet;
    HFSPlus volume(device.get(), 1, quiet);
    auto begin = Clock::now();
    if (!volume.mHeaders.header || volume.GetExtents() != 0) {
        std::fprintf(stderr, "%s: no HFS+ volume or no extent table\n", image.c_str());
        return 1;
    }
    std::printf("extent table read in %.2f ms: %ld entries\n", SecondsSince(begin) * 1e3, volume.mExtents.GetSize());
    std::uint32_t usableEnd = volume.TotalBlocks() - volume.ReservedTailBlocks();
    auto canSlide = [&](const HFSPlusArrayItem& item) { return volume.CanSlide(item); };

    std::vector<double> plans, applies, lines;
    DefragPlan plan;
    for (int round = 0; round < rounds; ++round) {
        begin = Clock::now();
        plan = PlanDefragment(volume.mExtents, volume.ReservedHeadBlocks(), volume.TotalBlocks(), usableEnd, canSlide);
        plans.push_back(SecondsSince(begin));

        HFSExtentArray table;
        if (table.Copy(volume.mExtents) != 0)
            return 1;
        // In groups of the engine's size, at most.
        std::size_t group = std::max<std::size_t>(volume.mDefragGroupMoves, 1);
        begin = Clock::now();
        for (std::size_t from = 0; from < plan.moves.size(); from += group) {
            if (!ApplyDefragMoves(table, plan, from, from + group)) {
                std::fprintf(stderr, "the table is not as planned at move %zu\n", from);
                return 1;
            }
        }
        applies.push_back(SecondsSince(begin));

        NullLineWriter out;
        out.Hold(true);
        begin = Clock::now();
        for (const DefragMove& m : plan.moves) {
            out.Line("PROGRESS,DefragToStart,%d,%d,%d,%d", static_cast<int>(m.item.startBlock),
                     static_cast<int>(m.destination), 61234, static_cast<int>(m.item.blockCount));
            out.Line("Progress,UpdateExtent,%d,%d,%d,%d,%d", static_cast<int>(m.index), static_cast<int>(m.destination),
                     static_cast<int>(m.item.blockCount), static_cast<int>(m.item.startBlock),
                     static_cast<int>(m.item.blockCount));
        }
        out.Hold(false);
        lines.push_back(SecondsSince(begin));
    }
    std::uint64_t blocks = 0;
    for (const DefragMove& m : plan.moves)
        blocks += m.item.blockCount;
    std::printf("%zu moves of %llu blocks (%zu slides), end %d; %d rounds\n", plan.moves.size(),
                static_cast<unsigned long long>(blocks),
                static_cast<std::size_t>(std::count_if(plan.moves.begin(), plan.moves.end(),
                                                       [](const DefragMove& m) { return m.slide; })),
                static_cast<int>(plan.end), rounds);
    Report("plan (PlanDefragment)", plans);
    Report("table updates (ApplyDefragMoves)", applies);
    Report("two lines a move (LineWriter)", lines);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    std::string what = argc > 2 ? argv[2] : "4G";
    std::uint64_t size = ParseSize(what.c_str());
    if (size == 0)
        return Run(what, rounds);
    if (size < (64ull << 20)) {
        std::fprintf(stderr, "the size must be at least 64M (as in 64M, 1G, 4096M)\n");
        return 1;
    }
    std::string image = "/tmp/extentor-plan-bench.img";
    std::printf("building %s (%.2f GiB, fragmented)...\n", image.c_str(), size / double(1ull << 30));
    std::fflush(stdout);
    if (!WriteFragmentedVolume(image, size, 4096)) {
        std::remove(image.c_str());
        return 1;
    }
    int result = Run(image, rounds);
    std::remove(image.c_str());
    return result;
}

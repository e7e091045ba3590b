// The defragment as it runs now (its moves planned first) against the loop
// it grew from, which chose each move from free runs and a scan of the
// extent table made anew after every move, and is kept here as the
// reference. On the golden volumes and on a fragmented volume of thousands of
// moves, with and without a stop at a pause, both runs print the same lines
// and leave the same image, byte for byte.
#include "GoldenVolumes.h"
#include "extentor/HFSPlus.h"
#include "extentor/LineWriter.h"
#include "extentor/VolumeLayout.h"
#include "device/Device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace korvane::extentor::test {
namespace {

using namespace layout;

int Signed(std::uint32_t value)
{
    return static_cast<int>(value);
}

// The reference's batches: moves copied and marked in the bitmap whose
// records wait, and are written together after one flush, up to 64 at a
// time, before a pause, before a move that is not a plain file's and before
// a move onto blocks a waiting move left. The engine no longer keeps such a
// batch; the reference keeps its own, on the engine's single steps.
class ReferenceBatch {
public:
    explicit ReferenceBatch(HFSPlus& v) : v(v) {}

    // One move: copied, then staged or (not a plain file's) re-pointed at once.
    int Move(long chosen, std::uint32_t destination)
    {
        const HFSPlusArrayItem item = v.mExtents[chosen];
        if (!mPending.empty() && !v.StageableOwner(item) && Commit() != 0)
            return -1;
        for (const Pending& p : mPending) {
            if (destination < std::uint64_t(p.old.startBlock) + p.old.blockCount &&
                std::uint64_t(destination) + item.blockCount > p.old.startBlock) {
                if (Commit() != 0)
                    return -1;
                break;
            }
        }
        auto index = static_cast<std::uint32_t>(chosen);
        if (v.MoveExtentData(index, destination) != 0)
            return -1;
        if (!v.StageableOwner(item))
            return v.UpdateExtent(index, destination, item.blockCount);
        v.mOut.Line("Progress,UpdateExtent,%d,%d,%d,%d,%d", Signed(index), Signed(destination), Signed(item.blockCount),
                    Signed(item.startBlock), Signed(item.blockCount));
        if (item.extentIndex >= fork::kExtentCount || !v.OwnerReadable(item)) {
            v.mOut.Line("FATALDISKERROR: Unable to find necessary information from the btree (%d,%d,%d)", Signed(index),
                        Signed(destination), Signed(item.where));
            return -1;
        }
        v.MarkBlocks(destination, std::uint64_t(destination) + item.blockCount, true);
        if (v.WriteBitmapBlocks(destination, item.blockCount) != 0)
            return -1;
        mPending.push_back({item, destination});
        v.RepositionExtent(chosen, destination, item.blockCount);
        return mPending.size() >= 64 ? Commit() : 0;
    }

    // The copies and bits flushed, the records written, flushed, and only
    // then the blocks they left freed.
    int Commit()
    {
        if (mPending.empty())
            return 0;
        std::vector<Pending> pending;
        pending.swap(mPending);
        if (!v.mDevice->flush())
            return -1;
        for (const Pending& p : pending) {
            if (v.RewriteOwner(p.old, 0, p.newStart, p.old.blockCount) != 0)
                return -1;
        }
        if (!v.mDevice->flush())
            return -1;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> freed;
        for (const Pending& p : pending) {
            v.MarkMovedBlocksFree(p.old, p.newStart, p.old.blockCount);
            freed.emplace_back(p.old.startBlock, p.old.blockCount);
        }
        return v.WriteBitmapRuns(std::move(freed));
    }

private:
    struct Pending {
        HFSPlusArrayItem old;
        std::uint32_t newStart;
    };
    HFSPlus& v;
    std::vector<Pending> mPending;
};

// The loop of the reference, move by move.
int ReferenceLoop(HFSPlus& v, ReferenceBatch& batch)
{
    auto freeRuns = [&v] {
        v.GetBlankSpaces();
        for (long i = 1; i < v.mBlankSpaces.GetSize();) {
            HFSPlusArrayItem& before = v.mBlankSpaces[i - 1];
            if (std::uint64_t(before.startBlock) + before.blockCount == v.mBlankSpaces[i].startBlock) {
                before.blockCount += v.mBlankSpaces[i].blockCount;
                v.mBlankSpaces.RemoveAt(i);
            } else {
                ++i;
            }
        }
    };
    std::uint32_t usableEnd = v.TotalBlocks() - v.ReservedTailBlocks();
    std::uint32_t moved = 0;
    int answer = 0;
    freeRuns();
    while (v.mBlankSpaces.GetSize() >= 2) {
        const HFSPlusArrayItem gap = v.mBlankSpaces[0];
        long chosen = -1;
        long candidate = -1;
        long examined = -1;
        for (long i = v.mExtents.GetSize() - 2; i >= 0; --i) {
            const HFSPlusArrayItem& item = v.mExtents[i];
            if (item.startBlock < gap.startBlock)
                break;
            if (item.blockCount == 0 || item.where > kWhereAttributes)
                continue;
            examined = i;
            if (item.blockCount == gap.blockCount) {
                chosen = i;
                break;
            }
            if (item.blockCount < gap.blockCount &&
                (candidate < 0 || item.blockCount > v.mExtents[candidate].blockCount))
                candidate = i;
        }
        if (chosen < 0)
            chosen = candidate >= 0 ? candidate : examined;
        if (chosen < 0)
            return 0;
        const HFSPlusArrayItem item = v.mExtents[chosen];
        std::uint32_t destination = gap.startBlock;
        if (item.blockCount > gap.blockCount) {
            long place = -1;
            for (long r = v.mBlankSpaces.GetSize() - 1; r >= 1 && place < 0; --r) {
                const HFSPlusArrayItem& run = v.mBlankSpaces[r];
                std::uint64_t end = std::min<std::uint64_t>(std::uint64_t(run.startBlock) + run.blockCount, usableEnd);
                if (end >= run.startBlock + std::uint64_t(item.blockCount))
                    place = r;
            }
            if (place < 0) {
                v.mOut.Line("FATALDISKERROR: Defragmentation stopped: extent %d (%d blocks at block %d) needs a free "
                            "run of its size to move safely and the volume has none; free some space and try again.",
                            Signed(static_cast<std::uint32_t>(chosen)), Signed(item.blockCount),
                            Signed(item.startBlock));
                return -1;
            }
            destination = v.mBlankSpaces[place].startBlock;
        }
        if (moved > 200) {
            if (batch.Commit() != 0)
                return -1;
            v.mOut.Line("PAUSE,DefragToStart,Continue?");
            int given = 0;
            if (v.mAnswers != nullptr && std::fscanf(v.mAnswers, "%d", &given) == 1)
                answer = given; // without one the last answer stands
            if (answer != 0)
                return -1;
            moved = 0;
        }
        moved += item.blockCount;
        if (batch.Move(chosen, destination) != 0)
            return -1;
        freeRuns();
    }
    return 0;
}

int ReferenceDefragment(HFSPlus& v)
{
    ReferenceBatch batch(v);
    int result = ReferenceLoop(v, batch);
    return batch.Commit() != 0 ? -1 : result;
}

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Defragmented {
    std::string lines;
    std::string image;
};

// What the defragment mode does, with the loop given, on a copy of the image.
Defragmented Defragment(const std::string& image, const std::string& copy, const std::string& answers,
                        int (*loop)(HFSPlus&))
{
    { std::ofstream(copy, std::ios::binary) << ReadAll(image); }
    Status status;
    std::unique_ptr<device::Device> device = device::FileDevice::open(copy, device::Access::ReadWrite, &status);
    EXPECT_TRUE(device) << status.message();
    if (!device)
        return {};
    StringLineWriter out;
    std::string input = answers;
    std::FILE* in = input.empty() ? nullptr : fmemopen(input.data(), input.size(), "r");
    {
        HFSPlus volume(device.get(), 1, out);
        volume.mAnswers = in;
        if (volume.GetExtents() == 0 && volume.AnalyseBitmap() == 0 && volume.CheckJournal() == 0 &&
            volume.BeginChange() == 0) {
            int moved = loop(volume);
            int written = volume.WriteVolBitmap();
            if (volume.EndChange() == 0 && moved == 0 && written == 0)
                out.Line("DATA,DefragToStart,Completed");
        }
        // The tables the run leaves in memory.
        for (const HFSPlusArrayItem& e : volume.mExtents)
            out.Line("extent %u %u %u %u", e.startBlock, e.blockCount, e.fileID, e.extentIndex);
        for (const HFSPlusArrayItem& run : volume.mBlankSpaces)
            out.Line("run %u %u", run.startBlock, run.blockCount);
    }
    if (in)
        std::fclose(in);
    device.reset();
    return {out.Output(), ReadAll(copy)};
}

// A volume of files in 9 to 32 fragments, free runs between them.
void Fragmented(VolumeBuilder& b)
{
    for (int i = 0; i < 240; ++i) {
        FileOptions o;
        o.data.placement = Placement::Fragmented;
        o.data.fragments = 9 + static_cast<std::uint32_t>(i % 24);
        o.data.gapBlocks = 1 + static_cast<std::uint32_t>(i % 4);
        std::uint64_t size = std::uint64_t(o.data.fragments) * 4096 * (1 + i % 3);
        EXPECT_TRUE(b.addFile("/d" + std::to_string(i % 9) + "/f" + std::to_string(i), Content::pattern(size, 3 + i), o));
        if (i % 7 == 0) {
            EXPECT_TRUE(b.leaveFree(1 + i % 13));
        }
    }
}

struct Case {
    std::string name;
    Fixture volume;
    std::string answers; // the pause answers, one a line
    bool moves = true;   // false: the volume is compact already
};

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    for (const Fixture& f : Fixtures())
        cases.push_back({f.name, f, "", std::string(f.name) != "many_leaves"});
    Fixture fragmented{"fragmented", Options(64 << 20, 4096), Fragmented};
    cases.push_back({"fragmented", fragmented, ""});
    cases.push_back({"fragmented_stopped_at_the_third_pause", fragmented, "0\n0\n1\n"});
    return cases;
}

class SameAsTheReference : public ::testing::TestWithParam<Case> {};

TEST_P(SameAsTheReference, LinesAndImage)
{
    char dir[] = "/tmp/extentor-defrag-same-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string image = std::string(dir) + "/volume.img";
    VolumeBuilder builder(GetParam().volume.options);
    ASSERT_TRUE(builder.valid()) << builder.valid().message();
    GetParam().volume.fill(builder);
    Status written = builder.writeImage(image);
    ASSERT_TRUE(written) << written.message();

    Defragmented reference = Defragment(image, std::string(dir) + "/reference.img", GetParam().answers,
                                        ReferenceDefragment);
    Defragmented now = Defragment(image, std::string(dir) + "/now.img", GetParam().answers,
                                  [](HFSPlus& v) { return v.DefragToStart(); });
    std::remove(image.c_str());
    std::remove((std::string(dir) + "/reference.img").c_str());
    std::remove((std::string(dir) + "/now.img").c_str());
    rmdir(dir);

    ASSERT_EQ(reference.lines.find("Progress,UpdateExtent,") != std::string::npos, GetParam().moves) << reference.lines;
    EXPECT_EQ(now.lines, reference.lines);
    ASSERT_EQ(now.image.size(), reference.image.size());
    auto differ = std::mismatch(now.image.begin(), now.image.end(), reference.image.begin());
    EXPECT_TRUE(differ.first == now.image.end()) << "the images differ from byte " << (differ.first - now.image.begin());
}

INSTANTIATE_TEST_SUITE_P(Volumes, SameAsTheReference, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

} // namespace
} // namespace korvane::extentor::test

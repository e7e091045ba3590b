/*
 * Checks the command-line tool from its smallest parts up to whole runs: number parsing, then the
 * splitting of output into lines, then RunExtentor on real image files. Whole runs build a small
 * volume in memory, write it to a temporary file, pass that path and a mode through RunTool, and
 * compare the collected text with literal lines. Nothing is shared between tests but constant
 * expected text, so a test that runs a mode which writes needs an image of its own.
 */
#include "Extentor.h"
#include "TinyVolume.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace korvane::extentor::test {
namespace {

TEST(ParseNumber, LenientForms)
{
    struct Case {
        const char* text;
        long long value;
    };
    // The prefix picks the base: "011" is octal, 1*8+1 = 9, and "08" stops at the 8, which is no
    // octal digit, leaving 0. Parsing ends at the first character that does not fit, so "12abc"
    // gives 12, and text with no digits gives 0 rather than an error.
    for (const Case& c : {Case{"2", 2}, Case{"0x2", 2}, Case{"0X1f", 31}, Case{"011", 9}, Case{"08", 0},
                          Case{"  -5", -5}, Case{"+7", 7}, Case{"12abc", 12}, Case{"abc", 0}, Case{"", 0},
                          Case{"0x", 0}, Case{"\t 45 ", 45}})
        EXPECT_EQ(ParseNumber(c.text), c.value) << '"' << c.text << '"';
}

class CountingWriter final : public LineWriter {
public:
    std::vector<std::string> emitted;

protected:
    // The view does not own its characters, so each one is copied into a string that the checks
    // can read after the call returns.
    void Emit(std::string_view text) override { emitted.emplace_back(text); }
};

TEST(LineWriter, HandsOnOnlyCompleteLines)
{
    CountingWriter w;
    w.Text("Bitmap,%s,", "Content");
    w.Text("%.2x", 0xab);
    EXPECT_TRUE(w.emitted.empty());
    // One write that both ends a line and starts another: the pieces held so far leave as a single
    // line, while "next" stays back until the following Line call completes it.
    w.Write("cd\nnext");
    ASSERT_EQ(w.emitted.size(), 1u);
    EXPECT_EQ(w.emitted[0], "Bitmap,Content,abcd\n");
    w.Line(" part %d", 2);
    ASSERT_EQ(w.emitted.size(), 2u);
    EXPECT_EQ(w.emitted[1], "next part 2\n");
    w.Text("tail");
    // Finish hands over an unfinished last line as it is, without adding a newline.
    w.Finish();
    EXPECT_EQ(w.emitted.back(), "tail");
    std::string longLine(5000, 'x');
    w.Line("%s", longLine.c_str());
    EXPECT_EQ(w.emitted.back(), longLine + "\n");
}

TEST(LineWriter, WritesNumbersAsPrintfDoes)
{
    // With 505 characters in front, the format is 511 characters long and the result 519 (505 + 7
    // + 7), so the numbers are written across the 512th character. The string must outlive the
    // loop, since the case keeps only its c_str().
    std::string wide(505, 'x');
    std::string format = wide + ",%d,%d";
    struct Case {
        const char* format;
        int a, b;
    };
    // The C library's snprintf is the reference, so the cases mix plain %d with widths, %x, %% and
    // both ends of int. The minimum is written as -2147483647 - 1 because 2147483648 does not fit
    // an int before the minus is applied.
    for (const Case& c : {Case{"Progress,UpdateExtent,%d,%d", 0, -1}, Case{"%d%d", 2147483647, -2147483647 - 1},
                          Case{"%d", 1000000000, 0}, Case{"plain", 0, 0}, Case{"100%%,%d", 7, 0},
                          Case{"%5d|%-3d", 42, -4}, Case{"%d,%x", -10, 255}, Case{format.c_str(), 123456, -98765}}) {
        char want[1024];
        std::snprintf(want, sizeof want, c.format, c.a, c.b);
        CountingWriter w;
        w.Line(c.format, c.a, c.b);
        ASSERT_EQ(w.emitted.size(), 1u) << c.format;
        EXPECT_EQ(w.emitted[0], std::string(want) + "\n") << c.format;
    }
}

// A volume image in a temporary file, for whole runs.
class ImageFile {
public:
    // mkstemp creates the file under a unique name, and its descriptor is closed at once because
    // the bytes go in through a stream opened by path. That stream is a temporary, so it is
    // flushed and closed at the end of its statement, before a run can open the image.
    explicit ImageFile(const TinyVolume& v)
    {
        char name[] = "/tmp/extentor-cli-XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0)
            close(fd);
        mPath = name;
        auto d = v.Build();
        std::ofstream(mPath, std::ios::binary)
            .write(reinterpret_cast<const char*>(d->bytes().data()), static_cast<std::streamsize>(d->size()));
    }
    ~ImageFile() { std::remove(mPath.c_str()); }
    const std::string& Path() const { return mPath; }
    std::string Bytes() const
    {
        std::ifstream in(mPath, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string mPath;
};

std::string RunTool(std::vector<std::string> arguments)
{
    StringLineWriter out;
    // The status is expected to be 0 even in runs that print an ERROR line: these tests see
    // failures in the text, not in the return value.
    EXPECT_EQ(RunExtentor(arguments, out, stdin), 0);
    out.Finish();
    return out.Output();
}

TinyVolume Volume()
{
    TinyVolume v;
    v.files = {{16, {{10, 2}}, {}}};
    return v;
}

// Printed before a mode's own output once the volume has opened. A mode number that is in range
// but does nothing, such as 0 or 50, prints these two lines alone.
const std::string kBitmapLines = "Extentor,GetBitMap,firstunusedblock,5\nExtentor,GetBitMap,lastusedblock,12\n";

TEST(RunExtentor, MissingDevice)
{
    EXPECT_EQ(RunTool({"/nonexistent/rdisk9s9", "2"}), "ERROR,Cannot open /nonexistent/rdisk9s9,-1\n");
}

TEST(RunExtentor, ModeNumbersReadLeniently)
{
    ImageFile image(Volume());
    std::string two = RunTool({image.Path(), "2"});
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(two.rfind(kBitmapLines + "VDB,embedded_start,0\n", 0), 0u) << two;
    EXPECT_EQ(RunTool({image.Path(), "0x2"}), two);
    // Mode 9 changes the volume: each run gets a fresh copy.
    ImageFile octal(Volume()), nine(Volume()), eleven(Volume());
    // "011" must act as mode 9 and not as mode 11, so its output is compared with both.
    std::string defragmented = RunTool({octal.Path(), "011"});
    EXPECT_EQ(defragmented, RunTool({nine.Path(), "9"}));
    EXPECT_NE(defragmented, RunTool({eleven.Path(), "11"}));
    EXPECT_EQ(RunTool({image.Path(), "abc"}), kBitmapLines); // mode 0: open only
    EXPECT_EQ(RunTool({image.Path(), "50"}), kBitmapLines);
}

TEST(RunExtentor, ModesOutsideTheVolumeRangeDoNotReadIt)
{
    // The volume is a good one, yet these modes answer "Not HFS+" without the bitmap lines, which
    // shows that the mode is judged before the volume is looked at.
    ImageFile image(Volume());
    EXPECT_EQ(RunTool({image.Path(), "100"}), "ERROR,Not HFS+\n");
    EXPECT_EQ(RunTool({image.Path(), "-1"}), "ERROR,Not HFS+\n");
    EXPECT_EQ(RunTool({image.Path(), "99"}), "ERROR,Not HFS+\n");
}

TEST(RunExtentor, NotHFSPlus)
{
    TinyVolume v = Volume();
    ImageFile image(v);
    {
        std::fstream f(image.Path(), std::ios::binary | std::ios::in | std::ios::out);
        // An HFS+ volume header starts at byte 1024 with its two-byte signature, so these two
        // bytes alone make the volume unrecognisable. The enclosing block closes the stream, which
        // puts the change in the file before the run.
        f.seekp(1024);
        f.write("XY", 2);
    }
    std::string out = RunTool({image.Path(), "4"});
    EXPECT_EQ(out.substr(out.size() - 15), "ERROR,Not HFS+\n");
    EXPECT_EQ(out.find("Extent,"), std::string::npos);
}

// Too few arguments: a usage line, and the device is neither opened nor read.
TEST(RunExtentor, TooFewArgumentsPrintsUsageAndTouchesNothing)
{
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    // The path does not exist, so opening it first would give the "Cannot open" line instead of
    // the usage. The wanted text also depends on the mode: 45 with one argument names both that it
    // needs.
    for (const Case& c :
         {Case{{}, "ERROR,Usage: Extentor /dev/rdiskNsM mode [arguments]"},
          Case{{"/nonexistent"}, "ERROR,Usage: Extentor /dev/rdiskNsM mode [arguments]"},
          Case{{"/nonexistent", "3"}, "ERROR,Usage: Extentor /dev/rdiskNsM 3 zoom_factor"},
          Case{{"/nonexistent", "45", "1"}, "ERROR,Usage: Extentor /dev/rdiskNsM 45 node_number record_number"},
          Case{{"/nonexistent", "8", "1", "2"},
               "ERROR,Usage: Extentor /dev/rdiskNsM 8 extent_index new_start_block block_count"},
          Case{{"/nonexistent", "31"}, "ERROR,Usage: Extentor /dev/rdiskNsM 31 file_path"}})
        EXPECT_EQ(RunTool(c.arguments), c.line + "\n");
}

TEST(RunExtentor, ReportModesEndToEnd)
{
    ImageFile image(Volume());
    std::string before = image.Bytes();
    std::string extents = RunTool({image.Path(), "4"});
    // File 16 has 2 blocks from block 10, its record is node 1, record 2, and its table index is
    // 3. The closing entry has no blocks and starts at 64, the volume's block count; at index 4 it
    // makes the array size of 5 that verify reports.
    EXPECT_NE(extents.find("\nExtent,16,10,2,0,0,1,2,0,0,3\nExtent,0,64,0,0,0,0,0,0,0,4\n"), std::string::npos)
        << extents;
    std::string verify = RunTool({image.Path(), "11"});
    EXPECT_EQ(verify.substr(verify.rfind("SUCCESS:")),
              "SUCCESS: Btree Array Size=5\nDATA,AnalyseBitmap,USEDBLOCKS,6,FREEBLOCKS,56,TOTALBLOCKS,64\n");
    std::string free = RunTool({image.Path(), "5"});
    EXPECT_NE(free.find("\nVDB,Blankspace00000000000000000002"), std::string::npos) << free;
    EXPECT_EQ(RunTool({image.Path(), "6"}), kBitmapLines + "PrintBoundaries,0,96,64,512\n");
    std::string zoom = RunTool({image.Path(), "3", "0x200"});
    EXPECT_EQ(zoom, kBitmapLines + "Bitmap,Length,8\n\nBitmap,Content,8000000000000000\n");
    // Node 1 and record 2 are the values from the file's row in the extent table, so the same
    // extent comes back, but with index 0.
    std::string probe = RunTool({image.Path(), "45", "1", "2"});
    EXPECT_EQ(probe.substr(probe.size() - 29), "Extent,16,10,2,0,0,1,2,0,0,0\n");
    EXPECT_EQ(RunTool({image.Path(), "1"}), kBitmapLines + "ERROR,PrintMDB\n");
    EXPECT_EQ(image.Bytes(), before); // reports change nothing
}

// The verify mode analyses the bitmap even after the extent check failed.
TEST(RunExtentor, VerifyGoesOnAfterAnOverlap)
{
    TinyVolume v;
    // File 16 holds blocks 10 to 13 and file 17 blocks 12 to 15, so they share 12 and 13, the 2
    // blocks in the message.
    v.files = {{16, {{10, 4}}, {}}, {17, {{12, 4}}, {}}};
    ImageFile image(v);
    std::vector<std::string> lines = Lines(RunTool({image.Path(), "11"}));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "FATALDISKERROR: Overlapped extents found (extent 4 overlaps extent 3 by 2 blocks)");
    EXPECT_EQ(lines.back().rfind("DATA,AnalyseBitmap,USEDBLOCKS,12,", 0), 0u) << lines.back();
}

} // namespace
} // namespace korvane::extentor::test

// The volumes of the golden tests, made by the HFS+ library's builder: a
// few files of every kind (forks, overflow extents, large attributes) on
// plain, wrapped, journaled and 512-byte-block volumes, and many small files
// over many catalog leaves.
#pragma once

#include "hfsplus/VolumeBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::extentor::test {

using hfsplus::Content;
using hfsplus::FileOptions;
using hfsplus::Placement;
using hfsplus::VolumeBuilder;
using hfsplus::VolumeOptions;

struct Fixture {
    const char* name;
    VolumeOptions options;
    void (*fill)(VolumeBuilder& b);
};

inline void SomeFiles(VolumeBuilder& b)
{
    EXPECT_TRUE(b.addFolder("/Docs"));
    EXPECT_TRUE(b.addFile("/Docs/readme.txt", Content::text("hello")));
    EXPECT_TRUE(b.addFile("/Docs/big.bin", Content::pattern(300000, 3)));
    FileOptions split;
    split.data.placement = Placement::Fragmented;
    split.data.fragments = 12; // 8 in the catalog record, 4 in an overflow record
    EXPECT_TRUE(b.addFile("/split.bin", Content::pattern(200000, 7), split));
    FileOptions both;
    both.resource.content = Content::pattern(9000, 11);
    EXPECT_TRUE(b.addFile("/Docs/forks.bin", Content::pattern(5000, 5), both));
    FileOptions tagged;
    // Too large to stay inline: the attribute's data gets extents of its own.
    tagged.attributes.push_back({"com.example.large", Content::pattern(20000, 13)});
    tagged.attributes.push_back({"com.example.small", Content::text("tag")});
    EXPECT_TRUE(b.addFile("/Docs/tagged.txt", Content::text("attributes"), tagged));
    EXPECT_TRUE(b.leaveFree(16));
    EXPECT_TRUE(b.addFile("/after-gap.bin", Content::pattern(20000, 9)));
}

inline void ManyFiles(VolumeBuilder& b)
{
    for (int folder = 0; folder < 8; ++folder)
        for (int i = 0; i < 100; ++i)
            EXPECT_TRUE(b.addFile("/d" + std::to_string(folder) + "/file-" + std::to_string(i), Content::text("x")));
}

inline VolumeOptions Options(std::uint64_t size, std::uint32_t blockSize)
{
    VolumeOptions o;
    o.size = size;
    o.blockSize = blockSize;
    o.name = "Golden";
    return o;
}

inline std::vector<Fixture> Fixtures()
{
    std::vector<Fixture> f;
    f.push_back({"plain4k", Options(8 << 20, 4096), SomeFiles});
    VolumeOptions wrapped = Options(8 << 20, 4096);
    wrapped.wrapper = true;
    f.push_back({"wrapped", wrapped, SomeFiles});
    VolumeOptions hfsx = Options(8 << 20, 4096);
    hfsx.caseSensitive = true;
    hfsx.journaled = true;
    f.push_back({"hfsx_journaled", hfsx, SomeFiles});
    f.push_back({"blocks512", Options(4 << 20, 512), SomeFiles});
    VolumeOptions deep = Options(16 << 20, 4096);
    deep.catalogNodeSize = 4096;
    deep.leafFillPercent = 50;
    f.push_back({"many_leaves", deep, ManyFiles});
    return f;
}

} // namespace korvane::extentor::test

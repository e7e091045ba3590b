// The table of damaged volumes: -n reports each with the message the verify
// window knows and writes nothing; -y either mends it (then -n finds nothing
// and every file sleuthkit read before reads the same) or refuses with
// nothing written.
#include "DamageSupport.h"
#include "Oracle.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using namespace fsck_test;
using korvane::testing::TempFolder;
using korvane::testing::sha256OfFile;

namespace {

class Damaged : public ::testing::TestWithParam<Damage> {};

} // namespace

TEST_P(Damaged, ReportedByCheckAndMendedOrRefusedByRepair)
{
    const Damage& d = GetParam();
    TempFolder tmp;
    Volume v;
    buildToDamage("damage", d.journaled, tmp.path() + "/v.img", &v, d.wrapped);
    if (HasFatalFailure())
        return;
    d.make(v);
    if (HasFatalFailure())
        return;
    const std::string damaged = sha256OfFile(v.image);
    const auto readBefore = sleuthkitReads(v);

    auto r = fsck({"-n", "-f", "-g"}, v.image);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(std::string("(S \"") + d.message), std::string::npos) << r.output;
    // (the volume's name is read from the root's record, which the damage may take away)
    EXPECT_EQ(lastLine(r.output).rfind("(S \"The volume %@ needs to be repaired.\" \"", 0), 0u) << r.output;
    EXPECT_EQ(sha256OfFile(v.image), damaged) << "-n must write nothing";

    r = fsck({"-y", "-f", "-g"}, v.image);
    if (!d.repairable) {
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("(S \"The volume %@ could not be repaired.\""), std::string::npos) << r.output;
        EXPECT_EQ(sha256OfFile(v.image), damaged) << "a refused repair writes nothing";
        if (d.refusal) {
            EXPECT_NE(r.output.find(d.refusal), std::string::npos) << r.output;
        }
        return;
    }
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(lastLine(r.output), "(S \"The volume %@ was repaired successfully.\" \"Check damage\")") << r.output;
    EXPECT_NE(r.output.find("(S \"Rechecking volume.\")"), std::string::npos);
    r = fsck({"-n", "-f", "-g"}, v.image);
    EXPECT_EQ(r.status, 0) << r.output;
    // Every file sleuthkit read before reads as it did, and none is lost.
    const auto readAfter = sleuthkitReads(v);
    for (const auto& [path, hash] : readBefore) {
        if (hash.empty())
            continue;
        const auto it = readAfter.find(path);
        ASSERT_NE(it, readAfter.end()) << path << " is lost";
        EXPECT_EQ(it->second, hash) << path;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Damaged, ::testing::ValuesIn(damages()),
                         [](const auto& info) { return testName(info.param.name); });

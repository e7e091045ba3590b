// newfs_hfs: see NewfsHfs.h.
#include "CommandMain.h"
#include "NewfsHfs.h"

using namespace korvane::commands;

int main(int argc, char** argv)
{
    // parse fills the NewfsHfsOptions; run formats from what it left there.
    return commandMain<NewfsHfsOptions>("newfs_hfs", argc, argv, &NewfsHfs::parse, &NewfsHfs::run);
}

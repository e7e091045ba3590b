// newfs_msdos: see NewfsMsdos.h.
#include "CommandMain.h"
#include "NewfsMsdos.h"

using namespace korvane::commands;

int main(int argc, char** argv)
{
    // run also needs a NewfsMsdosSystem, so a lambda supplies a default-built one; the tests pass
    // one with a made-up mkfs.fat or mount table.
    return commandMain<NewfsMsdosOptions>("newfs_msdos", argc, argv, &NewfsMsdos::parse,
                                          [](const NewfsMsdosOptions& o, std::string* report) {
                                              return NewfsMsdos::run(o, NewfsMsdosSystem(), report);
                                          });
}

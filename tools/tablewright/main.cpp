// Tablewright: edits the GUID partition table of the whole disk named by its
// only argument, one command line per prompt (see partmap/MapTool.h).
#include "partmap/MapTool.h"

int main(int argc, char** argv)
{
    return korvane::partmap::mapToolMain(korvane::partmap::Scheme::Gpt, argc, argv);
}

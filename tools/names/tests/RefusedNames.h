// Names every entry point must refuse, one row per part of the volume-name
// rule, for the tests of the tools and the dialog that take a volume name.
#pragma once

#include "names/VolumeName.h"

#include <string>
#include <vector>

namespace korvane::names::testing {

struct RefusedName {
    std::string name;
    VolumeNameProblem problem;
};

// Rows a command line can carry (no NUL) and a text field can hold (UTF-8).
inline std::vector<RefusedName> refusedVolumeNames()
{
    return {
        {"Vol\nADDPARTITIONCREATED", VolumeNameProblem::ControlCharacter},
        {"Vol\r\nCOMPLETED", VolumeNameProblem::ControlCharacter},
        {"Mapsmith,Error,Cannot Open\n", VolumeNameProblem::ControlCharacter},
        {"tab\there", VolumeNameProblem::ControlCharacter},
        {"esc\x1b[2J", VolumeNameProblem::ControlCharacter},
        {"del\x7f", VolumeNameProblem::ControlCharacter},
        {"a:b", VolumeNameProblem::Colon},
        {".", VolumeNameProblem::Dots},
        {"..", VolumeNameProblem::Dots},
        {std::string(256, 'n'), VolumeNameProblem::TooLong},
    };
}

} // namespace korvane::names::testing

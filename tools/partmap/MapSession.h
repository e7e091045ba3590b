// One run of a map tool over one device: the map of the tool's scheme read
// at the start (or a new empty map when the device has none), each command
// line checked and applied in memory, and the map written only at "q", and
// only when every command of the run was accepted. The session produces the
// tool's output lines; the tool prints them.
#pragma once

#include "EditableMap.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::partmap {

namespace lines {
inline constexpr const char* kPrompt = "Mapsmith,Command";
inline constexpr const char* kListStart = "Mapsmith,Partition,Start";
inline constexpr const char* kListEnd = "Mapsmith,Partition,Finished";
inline constexpr const char* kEntry = "Mapsmith,Partition,";
inline constexpr const char* kCannotOpen = "Mapsmith,Error,Cannot Open";
inline constexpr const char* kError = "Mapsmith,Error,";
inline constexpr const char* kNote = "Mapsmith,Note,";
} // namespace lines

class MapSession {
public:
    enum class Step { Continue, Quit };

    // Opens a session; nothing when the device cannot be written in this
    // scheme (why says why; the tool then prints the Cannot Open line).
    static std::unique_ptr<MapSession> open(device::Device& device, Scheme scheme, Status* why);

    // Lines to print before the first prompt (how the map was found).
    const std::vector<std::string>& notes() const { return notes_; }

    // Handles one command line and appends the output lines (without line
    // ends) to out. Quit after "q", whether or not anything was written.
    Step handle(std::string_view line, std::vector<std::string>& out);

    bool refused() const { return refused_; }
    bool changed() const { return changed_; }
    bool written() const { return written_; }
    const EditableMap& map() const { return *map_; }

private:
    MapSession(device::Device& device, std::unique_ptr<EditableMap> map);
    void list(std::vector<std::string>& out) const;
    Status apply(char letter, const struct MapCommand& command);
    Status commit();

    device::Device& device_;
    std::unique_ptr<EditableMap> map_;
    std::uint64_t deviceBlocks_ = 0;
    // What the device held when the run began, of either scheme: the blocks
    // of those maps' own structures and of their partitions. After a write,
    // old structure blocks that are neither part of the new map nor inside
    // an old partition are cleared, so no stale map is left behind.
    std::vector<BlockRange> oldStructures_;
    std::vector<BlockRange> oldData_;
    std::vector<std::string> notes_;
    // What makes the map read from the disk impossible; while it is not
    // empty, every edit that would write that map back is refused (an
    // initialise, which replaces it, clears it).
    std::vector<std::string> damage_;
    bool refused_ = false;
    bool changed_ = false;
    bool written_ = false;
};

// The block ranges of from that lie in none of the ranges of without.
std::vector<BlockRange> subtractRanges(std::vector<BlockRange> from, const std::vector<BlockRange>& without);

} // namespace korvane::partmap

// The copying of a defragment group's extents to their new places (the
// group's records, bits and flushes are HFSPlus_Defrag.cpp's). It reads and
// writes in long transfers: sources in ascending order, a few blocks of an
// unmoved neighbour read with them rather than another read; destinations
// in ascending order, those that follow one another or have only a few
// blocks between them in one write (the blocks between written back as they
// are); the next window made ready by one long-lived thread while a window
// is written; and the disk asked to start writing back each large range.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace korvane::extentor {

class HFSPlus;

class DefragCopy {
public:
    // count blocks from source to destination (block numbers).
    struct Piece {
        std::uint64_t source;
        std::uint64_t destination;
        std::uint64_t count;
    };

    explicit DefragCopy(HFSPlus& volume);
    ~DefragCopy();
    DefragCopy(const DefragCopy&) = delete;
    DefragCopy& operator=(const DefragCopy&) = delete;

    // Copies the pieces as if one after another in their order: no two
    // destinations overlap, and a piece whose source an earlier piece wrote
    // reads what that one wrote. 0, or -1 after a fatal line (some pieces
    // may be copied, which changes nothing any record points at).
    int Copy(const std::vector<Piece>& pieces);

private:
    struct Held; // a piece and where its blocks lie in a read buffer
    struct Window;
    struct Run;
    class Worker;

    int CopyRound(std::vector<Held>& pieces);
    // Reads the window's sources into a buffer of capacity blocks and sets
    // each piece's place there: 0, or -1. It prints nothing (it runs on the
    // worker, beside the writing).
    int ReadSources(std::vector<Held>& pieces, const Window& window, std::uint8_t* into, std::uint64_t capacity);
    // Puts the window's runs of destinations together in a buffer of
    // capacity blocks (into), from its sources as read.
    void Assemble(const std::vector<Held>& pieces, const Window& window, const std::uint8_t* read, std::uint8_t* into,
                  std::uint64_t capacity, std::vector<Run>& runs);
    int ReadBlocks(std::uint64_t block, std::uint8_t* into, std::uint64_t count);
    int WriteBlocks(std::uint64_t block, const std::uint8_t* data, std::uint64_t count);
    int FailedRead();

    HFSPlus& v;
    std::unique_ptr<std::uint8_t[]> mBuffer;
    std::unique_ptr<Worker> mWorker;
    // Written since the disk was last asked to write back: device bytes [from, to).
    std::uint64_t mUnhintedFrom = 0;
    std::uint64_t mUnhintedTo = 0;
};

} // namespace korvane::extentor

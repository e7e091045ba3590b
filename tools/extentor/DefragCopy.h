// The copying of a defragment group's extents to their new places (the
// group's records, bits and flushes are HFSPlus_Defrag.cpp's). It reads and
// writes in long transfers: destinations in ascending order, those that
// follow one another or have only a few blocks between them in one write
// from a window's buffer (the blocks between read first and written back as
// they are); each source read straight to its place in that buffer, sources
// a few blocks apart in one read (the blocks between them into a scratch
// buffer); the next window read by a few long-lived threads, and by the
// copying itself once it has written a window, while a window is written;
// and the disk asked to start writing back each large range. The copying has
// a thread of its own: the pieces are copied while the caller puts the next
// ones together.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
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

    // Hands a piece to the copying, which goes on beside the caller: the
    // pieces are copied as if one after another in the order handed (no two
    // destinations of a group overlap, and a piece whose source an earlier
    // piece wrote reads what that one wrote). The caller may go on with its
    // own work; it reads and writes nothing on the disk until Finish.
    void Add(const Piece& piece);
    // Waits until every piece handed is copied: 0, or -1 after a fatal line
    // (some pieces may be copied, which changes nothing any record points
    // at; the rest are dropped).
    int Finish();
    // Waits for the copying under way and drops the pieces not yet copied.
    void Drop();

private:
    struct Held; // a piece and where its blocks go in a window's buffer
    struct Window;
    struct Run;
    struct Job;
    class Readers;
    class WriteBack;
    // What a copy ends with: done, or the transfer that failed.
    enum class Result { Done, ReadFailed, WriteFailed };

    void Serve();
    Result CopyPieces(const std::vector<Piece>& pieces);
    Result CopyRound(std::vector<Held>& pieces);
    // The round's windows and their runs of destinations, and where each
    // piece's blocks go in its window's buffer (of capacity blocks).
    void Plan(std::vector<Held>& pieces, std::uint64_t capacity, std::vector<Window>& windows,
              std::vector<Run>& runs) const;
    // The reads that fill a window's buffer: the blocks between its
    // destinations and its sources.
    void Prepare(const std::vector<Held>& pieces, const std::vector<Run>& runs, const Window& window,
                 std::uint8_t* into, Job& job) const;
    Result WriteRun(const std::vector<Held>& pieces, const Run& run, const std::uint8_t* buffer);
    Result ReadBlocks(std::uint64_t block, std::uint8_t* into, std::uint64_t count);
    Result WriteBlocks(std::uint64_t block, const std::uint8_t* data, std::uint64_t count);

    HFSPlus& v;
    std::unique_ptr<std::uint8_t[]> mBuffer; // two windows' buffers
    std::unique_ptr<Readers> mReaders;
    std::unique_ptr<WriteBack> mWriteBack;
    // Written since the disk was last asked to write back: device bytes [from, to).
    std::uint64_t mUnhintedFrom = 0;
    std::uint64_t mUnhintedTo = 0;
    // The copying's own thread and what it shares with the caller.
    std::mutex mMutex;
    std::condition_variable mWake;
    std::condition_variable mIdle;
    std::vector<Piece> mQueue;       // handed, not yet taken
    std::uint64_t mQueuedBlocks = 0; // their blocks
    bool mCopying = false;           // the thread copies pieces it took
    bool mFinishing = false;         // the caller waits: take what is queued at once
    bool mEnding = false;
    bool mNoThread = false;          // none could be had: Finish copies
    Result mResult = Result::Done;   // the first failure since the last Finish
    std::thread mThread;
};

} // namespace korvane::extentor

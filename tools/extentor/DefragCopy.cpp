// The copies of a defragment group, in long transfers (DefragCopy.h).
#include "DefragCopy.h"

#include "HFSPlus.h"

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <pthread.h>
#include <system_error>
#include <thread>

namespace korvane::extentor {

namespace {

// Data of one window: its destinations are written while the next window's
// sources are read.
constexpr std::uint64_t kWindowBytes = 4u << 20;
// Sources this close (bytes between them) are read in one read, the blocks
// between them with them: a few KiB more to copy cost less than a call.
constexpr std::uint64_t kNearSourceBytes = 16u << 10;
// Destinations this close are written in one write, the blocks between them
// written back as they are: one long request costs the disk far less than
// several short ones.
constexpr std::uint64_t kNearDestinationBytes = 32u << 10;
// The disk is asked to start writing back once this much has been written
// since it was last asked (the group's flush waits for the rest).
constexpr std::uint64_t kWriteBackBytes = 8u << 20;

} // namespace

struct DefragCopy::Held {
    Piece piece;
    std::uint64_t at = 0; // where its blocks lie in the read buffer
};

struct DefragCopy::Window {
    std::size_t first, last; // pieces [first, last) of the round
    bool large;              // one piece larger than a window
};

// blocks written from start in one write, from block at of a write buffer.
struct DefragCopy::Run {
    std::uint64_t start;
    std::uint64_t blocks;
    std::uint64_t at;
};

// The one thread beside the copying: it reads the next window's sources and
// asks the device to write back what was written, a read first when both
// wait. Without a thread (none could be had) both are done where asked.
class DefragCopy::Worker {
public:
    explicit Worker(device::Device& device) : mDevice(device) {}
    ~Worker()
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mEnding = true;
        }
        mWake.notify_all();
        if (mThread.joinable())
            mThread.join();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Starts a read; Wait gives its result. One read at a time.
    void Start(std::function<int()> read)
    {
        if (!Running()) {
            mResult = read();
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mRead = std::move(read);
            mReading = true;
        }
        mWake.notify_all();
    }

    int Wait()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        mDone.wait(lock, [this] { return !mReading; });
        return mResult;
    }

    void WriteBack(std::uint64_t offset, std::uint64_t length)
    {
        if (!Running()) {
            mDevice.startWriteBack(offset, length);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mRanges.emplace_back(offset, length);
        }
        mWake.notify_all();
    }

private:
    bool Running()
    {
        if (!mThread.joinable() && !mFailed) {
            try {
                mThread = std::thread([this] { Serve(); });
            } catch (const std::system_error&) {
                mFailed = true;
            }
        }
        return mThread.joinable();
    }

    void Serve()
    {
        // Signals are the main thread's to take.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            mWake.wait(lock, [this] { return mEnding || mReading || !mRanges.empty(); });
            if (mReading) {
                lock.unlock();
                int result = mRead();
                lock.lock();
                mResult = result;
                mReading = false;
                mDone.notify_all();
            } else if (mEnding) {
                return; // write-backs not yet asked for are the flush's
            } else {
                auto [offset, length] = mRanges.front();
                mRanges.pop_front();
                lock.unlock();
                mDevice.startWriteBack(offset, length);
                lock.lock();
            }
        }
    }

    device::Device& mDevice;
    std::mutex mMutex;
    std::condition_variable mWake;
    std::condition_variable mDone;
    std::function<int()> mRead;
    bool mReading = false;
    int mResult = 0;
    std::deque<std::pair<std::uint64_t, std::uint64_t>> mRanges;
    bool mEnding = false;
    bool mFailed = false;
    std::thread mThread;
};

DefragCopy::DefragCopy(HFSPlus& volume) : v(volume), mWorker(std::make_unique<Worker>(*volume.mDevice)) {}

DefragCopy::~DefragCopy() = default;

int DefragCopy::Copy(const std::vector<Piece>& pieces)
{
    // In rounds: a piece whose source a piece of the round writes waits for
    // the next round, so that within a round no source overlaps a
    // destination and the reads can run beside the writes.
    std::vector<Held> round;
    std::map<std::uint64_t, std::uint64_t> written; // the round's destinations, start to end
    for (const Piece& piece : pieces) {
        if (piece.count == 0)
            continue;
        auto after = written.lower_bound(piece.source + piece.count);
        if (after != written.begin() && std::prev(after)->second > piece.source) {
            if (CopyRound(round) != 0)
                return -1;
            round.clear();
            written.clear();
        }
        round.push_back({piece});
        written.emplace(piece.destination, piece.destination + piece.count);
    }
    int result = CopyRound(round);
    // The rest is written back by the flush that follows the copies.
    mUnhintedFrom = mUnhintedTo = 0;
    return result;
}

int DefragCopy::FailedRead()
{
    v.mOut.Line("FATALDISKERROR: MoveExtentData Read Failed");
    return -1;
}

// Windows of pieces in ascending order of destination, each as much data as
// a window holds: the worker reads a window's sources while the one before
// is put together and written.
int DefragCopy::CopyRound(std::vector<Held>& pieces)
{
    if (pieces.empty())
        return 0;
    std::uint64_t blockSize = v.BlockSize();
    std::uint64_t windowBlocks = std::max<std::uint64_t>(kWindowBytes / blockSize, 1);
    // Two read buffers (one filled while the other is used) and a write
    // buffer, each of twice a window: room for the blocks between sources
    // and between destinations.
    std::uint64_t capacity = 2 * windowBlocks;
    std::uint64_t bytes = capacity * blockSize;
    if (!mBuffer) {
        mBuffer.reset(new (std::nothrow) std::uint8_t[3 * bytes]);
        if (!mBuffer)
            return FailedRead();
    }
    std::uint8_t* reads[2] = {mBuffer.get(), mBuffer.get() + bytes};
    std::uint8_t* write = mBuffer.get() + 2 * bytes;
    std::vector<Run> runs;
    std::sort(pieces.begin(), pieces.end(),
              [](const Held& a, const Held& b) { return a.piece.destination < b.piece.destination; });
    std::vector<Window> windows;
    for (std::size_t i = 0; i < pieces.size();) {
        std::size_t j = i;
        std::uint64_t data = 0;
        while (j < pieces.size() && data + pieces[j].piece.count <= windowBlocks)
            data += pieces[j++].piece.count;
        if (j == i)
            ++j;
        windows.push_back({i, j, j == i + 1 && pieces[i].piece.count > windowBlocks});
        i = j;
    }
    bool preparing = false;
    auto prepare = [&](std::size_t w) {
        if (w >= windows.size() || windows[w].large)
            return;
        preparing = true;
        mWorker->Start([this, &pieces, &windows, &reads, w, capacity] {
            return ReadSources(pieces, windows[w], reads[w % 2], capacity);
        });
    };
    // Nothing returns while the worker fills a buffer.
    auto finish = [&](int result) {
        if (preparing)
            (void)mWorker->Wait();
        return result;
    };
    prepare(0);
    for (std::size_t w = 0; w < windows.size(); ++w) {
        const Window& window = windows[w];
        if (window.large) { // a window's worth at a time
            const Piece& piece = pieces[window.first].piece;
            for (std::uint64_t at = 0; at < piece.count; at += windowBlocks) {
                std::uint64_t count = std::min(windowBlocks, piece.count - at);
                if (ReadBlocks(piece.source + at, reads[0], count) != 0)
                    return FailedRead();
                if (WriteBlocks(piece.destination + at, reads[0], count) != 0)
                    return -1;
            }
            prepare(w + 1);
            continue;
        }
        preparing = false;
        if (mWorker->Wait() != 0)
            return FailedRead();
        prepare(w + 1);
        Assemble(pieces, window, reads[w % 2], write, capacity, runs);
        for (const Run& run : runs) {
            if (WriteBlocks(run.start, write + run.at * blockSize, run.blocks) != 0)
                return finish(-1);
        }
    }
    return 0;
}

void DefragCopy::Assemble(const std::vector<Held>& pieces, const Window& window, const std::uint8_t* read,
                          std::uint8_t* into, std::uint64_t capacity, std::vector<Run>& runs)
{
    // The destinations in runs: those that follow one another, or have only
    // a few blocks between them, in one write. A run with blocks between its
    // destinations is read whole first, and those blocks are written back
    // as they are: nothing they hold changes (in a round no piece writes
    // them, and the round before is written). Should the run not be read,
    // its destinations are written without them.
    std::uint64_t blockSize = v.BlockSize();
    std::uint64_t nearBlocks = kNearDestinationBytes / blockSize;
    runs.clear();
    std::uint64_t used = 0;
    std::uint64_t unwritten = 0;
    for (std::size_t k = window.first; k < window.last; ++k)
        unwritten += pieces[k].piece.count;
    auto place = [&](std::size_t from, std::size_t to, std::uint64_t start) {
        for (std::size_t k = from; k < to; ++k) {
            const Held& held = pieces[k];
            std::memcpy(into + (used + held.piece.destination - start) * blockSize, read + held.at * blockSize,
                        held.piece.count * blockSize);
        }
    };
    for (std::size_t r = window.first; r < window.last;) {
        std::uint64_t start = pieces[r].piece.destination;
        std::uint64_t end = start + pieces[r].piece.count;
        bool between = false;
        unwritten -= pieces[r].piece.count;
        std::size_t e = r + 1;
        for (; e < window.last; ++e) {
            const Piece& next = pieces[e].piece;
            if (next.destination > end + nearBlocks ||
                used + (next.destination + next.count - start) + (unwritten - next.count) > capacity)
                break;
            between = between || next.destination > end;
            end = next.destination + next.count;
            unwritten -= next.count;
        }
        if (between && ReadBlocks(start, into + used * blockSize, end - start) != 0) {
            // Each stretch of destinations that follow one another on its own.
            for (std::size_t p = r; p < e;) {
                std::size_t q = p + 1;
                while (q < e && pieces[q].piece.destination == pieces[q - 1].piece.destination + pieces[q - 1].piece.count)
                    ++q;
                std::uint64_t from = pieces[p].piece.destination;
                std::uint64_t blocks = pieces[q - 1].piece.destination + pieces[q - 1].piece.count - from;
                place(p, q, from);
                runs.push_back({from, blocks, used});
                used += blocks;
                p = q;
            }
        } else {
            place(r, e, start);
            runs.push_back({start, end - start, used});
            used += end - start;
        }
        r = e;
    }
}

int DefragCopy::ReadSources(std::vector<Held>& pieces, const Window& window, std::uint8_t* into,
                            std::uint64_t capacity)
{
    std::uint64_t blockSize = v.BlockSize();
    std::uint64_t nearBlocks = kNearSourceBytes / blockSize;
    std::vector<Held*> bySource;
    std::uint64_t unread = 0;
    for (std::size_t k = window.first; k < window.last; ++k) {
        bySource.push_back(&pieces[k]);
        unread += pieces[k].piece.count;
    }
    std::sort(bySource.begin(), bySource.end(),
              [](const Held* a, const Held* b) { return a->piece.source < b->piece.source; });
    // True when blocks [from, to) hold a destination of the round: those
    // may be written beside this read, and it never reads them.
    auto written = [&pieces](std::uint64_t from, std::uint64_t to) {
        auto after = std::lower_bound(pieces.begin(), pieces.end(), to,
                                      [](const Held& h, std::uint64_t end) { return h.piece.destination < end; });
        return after != pieces.begin() && std::prev(after)->piece.destination + std::prev(after)->piece.count > from;
    };
    std::uint64_t used = 0;
    for (std::size_t r = 0; r < bySource.size();) {
        std::uint64_t start = bySource[r]->piece.source;
        std::uint64_t end = start + bySource[r]->piece.count;
        unread -= bySource[r]->piece.count;
        std::size_t e = r + 1;
        while (e < bySource.size() && bySource[e]->piece.source <= end + nearBlocks) {
            const Piece& next = bySource[e]->piece;
            std::uint64_t after = std::max(end, next.source + next.count);
            if (used + (after - start) + (unread - next.count) > capacity ||
                (next.source > end && written(end, next.source)))
                break;
            end = after;
            unread -= next.count;
            ++e;
        }
        if (ReadBlocks(start, into + used * blockSize, end - start) != 0)
            return -1;
        for (std::size_t k = r; k < e; ++k)
            bySource[k]->at = used + (bySource[k]->piece.source - start);
        used += end - start;
        r = e;
    }
    return 0;
}

int DefragCopy::ReadBlocks(std::uint64_t block, std::uint8_t* into, std::uint64_t count)
{
    std::uint64_t bytes = count * v.BlockSize();
    return v.ReadAt(v.BlockOffset(static_cast<std::uint32_t>(block)), into, bytes) == static_cast<long long>(bytes)
               ? 0
               : -1;
}

int DefragCopy::WriteBlocks(std::uint64_t block, const std::uint8_t* data, std::uint64_t count)
{
    std::uint64_t offset = v.BlockOffset(static_cast<std::uint32_t>(block));
    std::uint64_t bytes = count * v.BlockSize();
    if (v.WriteAt(offset, data, bytes) < 0) {
        v.mOut.Line("FATALDISKERROR: MoveExtentData Write Failed");
        return -1;
    }
    // The disk starts on a large range while the copying goes on; the
    // group's flush has less left to wait for.
    if (mUnhintedTo == mUnhintedFrom) {
        mUnhintedFrom = offset;
        mUnhintedTo = offset + bytes;
    } else {
        mUnhintedFrom = std::min(mUnhintedFrom, offset);
        mUnhintedTo = std::max(mUnhintedTo, offset + bytes);
    }
    if (mUnhintedTo - mUnhintedFrom >= kWriteBackBytes) {
        mWorker->WriteBack(mUnhintedFrom, mUnhintedTo - mUnhintedFrom);
        mUnhintedFrom = mUnhintedTo = 0;
    }
    return 0;
}

} // namespace korvane::extentor

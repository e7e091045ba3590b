// The copies of a defragment group, in long transfers (DefragCopy.h).
#include "DefragCopy.h"

#include "HFSPlus.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <pthread.h>
#include <span>
#include <system_error>
#include <thread>

namespace korvane::extentor {

namespace {

// The span of one window's destinations (the blocks between them included):
// its destinations are written while the next window is read.
constexpr std::uint64_t kWindowBytes = 8u << 20;
// Destinations this close are written in one write, the blocks between them
// written back as they are: one long request costs the disk far less than
// several short ones.
constexpr std::uint64_t kNearDestinationBytes = 32u << 10;
// Blocks wanted this close (bytes between them) are read in one read, the
// blocks between them into a scratch buffer: copying a page costs about as
// much as another call.
constexpr std::uint64_t kNearReadBytes = 8u << 10;
// Buffers of one read (the pieces and the scratch between them).
constexpr std::size_t kBuffersPerRead = 256;
// Threads that read beside the copying (which reads too once it has written
// a window).
constexpr unsigned kReaderThreads = 2;
// The disk is asked to start writing back once this much has been written
// since it was last asked (the group's flush waits for the rest).
constexpr std::uint64_t kWriteBackBytes = 8u << 20;
constexpr std::size_t kNoRun = ~std::size_t(0);

// Signals are the main thread's to take.
void BlockSignals()
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

} // namespace

struct DefragCopy::Held {
    Piece piece;
    std::uint64_t at = 0; // where its blocks go in its window's buffer
};

// blocks written from start in one write, from block at of a window's
// buffer: the destinations of pieces [first, last) and the blocks between
// them (between: there are some, read into the buffer; whole: the buffer
// holds the run in full, else its destinations are written without them).
struct DefragCopy::Run {
    std::uint64_t start;
    std::uint64_t blocks;
    std::uint64_t at;
    std::size_t first, last;
    bool between = false;
    bool whole = true;
};

struct DefragCopy::Window {
    std::size_t first, last;       // pieces [first, last) of the round
    std::size_t firstRun, lastRun; // their runs
    bool large;                    // one piece larger than a window
};

// The reads of one window, taken one at a time by whichever thread is free.
// A read takes bytes from offset on into parts [first, last); a part without
// data stands for blocks nobody needs (read into the reader's scratch).
struct DefragCopy::Job {
    struct Read {
        std::uint64_t offset;
        std::size_t first, last;
        std::size_t run; // the run whose blocks between destinations it reads, or kNoRun: sources
        bool failed = false;
    };
    std::vector<Read> reads;
    std::vector<std::span<std::byte>> parts;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> sourceFailed{false};

    void Clear()
    {
        reads.clear();
        parts.clear();
        next = 0;
        sourceFailed = false;
    }
};

// A few threads that carry out a job's reads beside the copying; the copying
// takes its share once it has written what it had, then waits for the rest.
// Without threads (none could be had) the copying reads it all.
class DefragCopy::Readers {
public:
    explicit Readers(device::Device& device) : mDevice(device) {}
    ~Readers()
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mEnding = true;
        }
        mWake.notify_all();
        for (std::thread& thread : mThreads)
            thread.join();
    }
    Readers(const Readers&) = delete;
    Readers& operator=(const Readers&) = delete;

    void Start(Job& job)
    {
        Begin();
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mJob = &job;
            ++mGeneration;
        }
        mWake.notify_all();
    }

    // The job's reads not yet taken, then the end of those the threads took:
    // 0, or -1 when a source could not be read.
    int Finish(Job& job)
    {
        Work(job, mScratch[0]);
        std::unique_lock<std::mutex> lock(mMutex);
        mIdle.wait(lock, [this] { return mBusy == 0; });
        mJob = nullptr;
        return job.sourceFailed ? -1 : 0;
    }

private:
    void Begin()
    {
        if (mBegun)
            return;
        mBegun = true;
        mScratch.resize(kReaderThreads + 1);
        for (unsigned k = 0; k < kReaderThreads; ++k) {
            try {
                mThreads.emplace_back([this, k] { Serve(k + 1); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }

    void Serve(unsigned slot)
    {
        BlockSignals();
        std::uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            mWake.wait(lock, [&] { return mEnding || (mJob != nullptr && mGeneration != seen); });
            if (mEnding)
                return;
            seen = mGeneration;
            Job* job = mJob;
            ++mBusy;
            lock.unlock();
            Work(*job, mScratch[slot]);
            lock.lock();
            if (--mBusy == 0)
                mIdle.notify_all();
        }
    }

    void Work(Job& job, std::vector<std::byte>& scratch)
    {
        std::vector<std::span<std::byte>> parts;
        for (std::size_t i; (i = job.next.fetch_add(1)) < job.reads.size();) {
            Job::Read& read = job.reads[i];
            parts.assign(job.parts.begin() + static_cast<long>(read.first),
                         job.parts.begin() + static_cast<long>(read.last));
            for (const std::span<std::byte>& part : parts) {
                if (part.data() == nullptr && scratch.size() < part.size())
                    scratch.resize(part.size());
            }
            for (std::span<std::byte>& part : parts) {
                if (part.data() == nullptr)
                    part = std::span<std::byte>(scratch.data(), part.size());
            }
            if (!mDevice.readInto(read.offset, parts)) {
                read.failed = true;
                if (read.run == kNoRun)
                    job.sourceFailed = true;
            }
        }
    }

    device::Device& mDevice;
    std::mutex mMutex;
    std::condition_variable mWake;
    std::condition_variable mIdle;
    Job* mJob = nullptr;
    std::uint64_t mGeneration = 0;
    unsigned mBusy = 0;
    bool mEnding = false;
    bool mBegun = false;
    std::vector<std::vector<std::byte>> mScratch; // one per reader, the copying's first
    std::vector<std::thread> mThreads;
};

// The thread that asks the device to write back what was written (the
// request may wait for the disk, which the copying need not). Without a
// thread the request is made where asked.
class DefragCopy::WriteBack {
public:
    explicit WriteBack(device::Device& device) : mDevice(device) {}
    ~WriteBack()
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mEnding = true;
        }
        mWake.notify_all();
        if (mThread.joinable())
            mThread.join();
    }
    WriteBack(const WriteBack&) = delete;
    WriteBack& operator=(const WriteBack&) = delete;

    void Ask(std::uint64_t offset, std::uint64_t length)
    {
        if (!mThread.joinable() && !mFailed) {
            try {
                mThread = std::thread([this] { Serve(); });
            } catch (const std::system_error&) {
                mFailed = true;
            }
        }
        if (!mThread.joinable()) {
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
    void Serve()
    {
        BlockSignals();
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            mWake.wait(lock, [this] { return mEnding || !mRanges.empty(); });
            if (mEnding)
                return; // write-backs not yet asked for are the flush's
            auto [offset, length] = mRanges.front();
            mRanges.pop_front();
            lock.unlock();
            mDevice.startWriteBack(offset, length);
            lock.lock();
        }
    }

    device::Device& mDevice;
    std::mutex mMutex;
    std::condition_variable mWake;
    std::deque<std::pair<std::uint64_t, std::uint64_t>> mRanges;
    bool mEnding = false;
    bool mFailed = false;
    std::thread mThread;
};

DefragCopy::DefragCopy(HFSPlus& volume)
    : v(volume), mReaders(std::make_unique<Readers>(*volume.mDevice)),
      mWriteBack(std::make_unique<WriteBack>(*volume.mDevice))
{
}

DefragCopy::~DefragCopy()
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mQueue.clear();
        mEnding = true;
    }
    mWake.notify_all();
    if (mThread.joinable())
        mThread.join();
}

void DefragCopy::Add(const Piece& piece)
{
    if (piece.count == 0)
        return;
    if (!mThread.joinable() && !mNoThread) {
        try {
            mThread = std::thread([this] { Serve(); });
        } catch (const std::system_error&) {
            mNoThread = true;
        }
    }
    std::uint64_t windowBlocks = std::max<std::uint64_t>(kWindowBytes / v.BlockSize(), 1);
    bool wake;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mQueue.push_back(piece);
        mQueuedBlocks += piece.count;
        // A window's worth at least: the reads and writes stay long.
        wake = mQueuedBlocks >= windowBlocks && !mCopying;
    }
    if (wake)
        mWake.notify_all();
}

int DefragCopy::Finish()
{
    Result result;
    if (mNoThread) {
        std::vector<Piece> pieces;
        pieces.swap(mQueue);
        mQueuedBlocks = 0;
        result = mResult == Result::Done ? CopyPieces(pieces) : mResult;
    } else {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mFinishing = true;
        }
        mWake.notify_all();
        std::unique_lock<std::mutex> lock(mMutex);
        mIdle.wait(lock, [this] { return mQueue.empty() && !mCopying; });
        mFinishing = false;
        result = mResult;
    }
    mResult = Result::Done;
    // The rest is written back by the flush that follows the copies.
    mUnhintedFrom = mUnhintedTo = 0;
    if (result == Result::ReadFailed)
        v.mOut.Line("FATALDISKERROR: MoveExtentData Read Failed");
    else if (result == Result::WriteFailed)
        v.mOut.Line("FATALDISKERROR: MoveExtentData Write Failed");
    return result == Result::Done ? 0 : -1;
}

void DefragCopy::Drop()
{
    std::unique_lock<std::mutex> lock(mMutex);
    mQueue.clear();
    mQueuedBlocks = 0;
    mIdle.wait(lock, [this] { return !mCopying; });
    mResult = Result::Done;
    mUnhintedFrom = mUnhintedTo = 0;
}

// Takes what is queued once there is enough of it (or the caller waits) and
// copies it; after a failure it drops the rest until Finish.
void DefragCopy::Serve()
{
    BlockSignals();
    std::uint64_t windowBlocks = std::max<std::uint64_t>(kWindowBytes / v.BlockSize(), 1);
    std::vector<Piece> pieces;
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        mWake.wait(lock, [&] {
            return mEnding || (!mQueue.empty() && (mFinishing || mQueuedBlocks >= windowBlocks));
        });
        if (mEnding)
            return;
        pieces.clear();
        pieces.swap(mQueue);
        mQueuedBlocks = 0;
        mCopying = true;
        Result before = mResult;
        lock.unlock();
        Result result = before == Result::Done ? CopyPieces(pieces) : before;
        lock.lock();
        mResult = result;
        mCopying = false;
        mIdle.notify_all();
    }
}

DefragCopy::Result DefragCopy::CopyPieces(const std::vector<Piece>& pieces)
{
    // In rounds: a piece whose source a piece of the round writes waits for
    // the next round, so that within a round no source overlaps a
    // destination and the reads can run beside the writes.
    std::vector<Held> round;
    std::map<std::uint64_t, std::uint64_t> written; // the round's destinations, start to end
    for (const Piece& piece : pieces) {
        auto after = written.lower_bound(piece.source + piece.count);
        if (after != written.begin() && std::prev(after)->second > piece.source) {
            if (Result r = CopyRound(round); r != Result::Done)
                return r;
            round.clear();
            written.clear();
        }
        round.push_back({piece});
        written.emplace(piece.destination, piece.destination + piece.count);
    }
    return CopyRound(round);
}

// Windows of pieces in ascending order of destination, each as many runs
// of destinations as its buffer holds: a window's blocks are read straight
// to their places in its buffer while the one before is written.
DefragCopy::Result DefragCopy::CopyRound(std::vector<Held>& pieces)
{
    if (pieces.empty())
        return Result::Done;
    std::uint64_t blockSize = v.BlockSize();
    std::uint64_t capacity = std::max<std::uint64_t>(kWindowBytes / blockSize, 1);
    // Two window buffers: one filled while the other is written.
    std::uint64_t bytes = capacity * blockSize;
    if (!mBuffer) {
        mBuffer.reset(new (std::nothrow) std::uint8_t[2 * bytes]);
        if (!mBuffer)
            return Result::ReadFailed;
    }
    std::uint8_t* buffers[2] = {mBuffer.get(), mBuffer.get() + bytes};
    std::sort(pieces.begin(), pieces.end(),
              [](const Held& a, const Held& b) { return a.piece.destination < b.piece.destination; });
    std::vector<Window> windows;
    std::vector<Run> runs;
    Plan(pieces, capacity, windows, runs);
    Job jobs[2];
    bool reading = false; // the readers have a job of the next window
    auto prepare = [&](std::size_t w) {
        if (w >= windows.size() || windows[w].large)
            return;
        Prepare(pieces, runs, windows[w], buffers[w % 2], jobs[w % 2]);
        mReaders->Start(jobs[w % 2]);
        reading = true;
    };
    // Nothing returns while the readers fill a buffer.
    auto finish = [&](std::size_t w, Result result) {
        if (reading)
            (void)mReaders->Finish(jobs[(w + 1) % 2]);
        return result;
    };
    prepare(0);
    for (std::size_t w = 0; w < windows.size(); ++w) {
        const Window& window = windows[w];
        std::uint8_t* buffer = buffers[w % 2];
        if (window.large) { // a window's worth at a time
            const Piece& piece = pieces[window.first].piece;
            for (std::uint64_t at = 0; at < piece.count; at += capacity) {
                std::uint64_t count = std::min(capacity, piece.count - at);
                if (Result r = ReadBlocks(piece.source + at, buffer, count); r != Result::Done)
                    return r;
                if (Result r = WriteBlocks(piece.destination + at, buffer, count); r != Result::Done)
                    return r;
            }
            prepare(w + 1);
            continue;
        }
        reading = false;
        Job& job = jobs[w % 2];
        if (mReaders->Finish(job) != 0)
            return Result::ReadFailed;
        // A run whose blocks between destinations could not be read is
        // written without them.
        for (const Job::Read& read : job.reads) {
            if (read.failed && read.run != kNoRun)
                runs[read.run].whole = false;
        }
        prepare(w + 1);
        for (std::size_t r = window.firstRun; r < window.lastRun; ++r) {
            if (Result result = WriteRun(pieces, runs[r], buffer); result != Result::Done)
                return finish(w, result);
        }
    }
    return Result::Done;
}

void DefragCopy::Plan(std::vector<Held>& pieces, std::uint64_t capacity, std::vector<Window>& windows,
                      std::vector<Run>& runs) const
{
    // The destinations in runs: those that follow one another, or have only
    // a few blocks between them, in one write. Those blocks are read and
    // written back as they are: nothing they hold changes (in a round no
    // piece writes them, and the round before is written).
    std::uint64_t nearBlocks = kNearDestinationBytes / v.BlockSize();
    std::uint64_t used = 0; // blocks of the open window's buffer
    bool open = false;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        Held& held = pieces[k];
        const Piece& piece = held.piece;
        if (piece.count > capacity) {
            if (open)
                windows.back().last = k;
            windows.push_back({k, k + 1, runs.size(), runs.size(), true});
            open = false;
            continue;
        }
        Run* run = open && windows.back().lastRun > windows.back().firstRun ? &runs.back() : nullptr;
        std::uint64_t end = run ? run->start + run->blocks : 0;
        if (run && piece.destination <= end + nearBlocks &&
            run->at + (piece.destination + piece.count - run->start) <= capacity) {
            run->between = run->between || piece.destination > end;
            run->blocks = piece.destination + piece.count - run->start;
            run->last = k + 1;
            used = run->at + run->blocks;
        } else {
            if (!open || used + piece.count > capacity) {
                if (open)
                    windows.back().last = k;
                windows.push_back({k, k, runs.size(), runs.size(), false});
                open = true;
                used = 0;
            }
            runs.push_back({piece.destination, piece.count, used, k, k + 1});
            ++windows.back().lastRun;
            used += piece.count;
            run = &runs.back();
        }
        held.at = run->at + (piece.destination - run->start);
    }
    if (open)
        windows.back().last = pieces.size();
}

void DefragCopy::Prepare(const std::vector<Held>& pieces, const std::vector<Run>& runs, const Window& window,
                         std::uint8_t* into, Job& job) const
{
    std::uint64_t blockSize = v.BlockSize();
    std::uint64_t nearBlocks = kNearReadBytes / blockSize;
    job.Clear();
    // Blocks wanted, in ascending order, as reads: those a few blocks apart
    // in one, the blocks between them into the scratch (what they hold does
    // not matter: a destination of the round may be written there meanwhile).
    struct Wanted {
        std::uint64_t block, count;
        std::uint8_t* into;
    };
    std::vector<Wanted> wanted;
    auto add = [&](std::size_t run) {
        auto part = [&](const Wanted& w) {
            job.parts.emplace_back(reinterpret_cast<std::byte*>(w.into), w.count * blockSize);
        };
        for (std::size_t r = 0; r < wanted.size();) {
            Job::Read read{v.BlockOffset(static_cast<std::uint32_t>(wanted[r].block)), job.parts.size(), 0, run};
            std::uint64_t end = wanted[r].block + wanted[r].count;
            part(wanted[r]);
            std::size_t e = r + 1;
            for (; e < wanted.size() && job.parts.size() - read.first + 2 <= kBuffersPerRead; ++e) {
                const Wanted& next = wanted[e];
                if (next.block < end || next.block > end + nearBlocks)
                    break;
                if (next.block > end)
                    job.parts.emplace_back(static_cast<std::byte*>(nullptr), (next.block - end) * blockSize);
                part(next);
                end = next.block + next.count;
            }
            read.last = job.parts.size();
            job.reads.push_back(read);
            r = e;
        }
        wanted.clear();
    };
    // The blocks between each run's destinations (no source lands there).
    for (std::size_t r = window.firstRun; r < window.lastRun; ++r) {
        const Run& run = runs[r];
        if (!run.between)
            continue;
        for (std::size_t k = run.first; k + 1 < run.last; ++k) {
            std::uint64_t end = pieces[k].piece.destination + pieces[k].piece.count;
            std::uint64_t next = pieces[k + 1].piece.destination;
            if (next > end)
                wanted.push_back({end, next - end, into + (run.at + end - run.start) * blockSize});
        }
        add(r);
    }
    // Each source straight to its place.
    for (std::size_t k = window.first; k < window.last; ++k)
        wanted.push_back({pieces[k].piece.source, pieces[k].piece.count, into + pieces[k].at * blockSize});
    std::sort(wanted.begin(), wanted.end(), [](const Wanted& a, const Wanted& b) { return a.block < b.block; });
    add(kNoRun);
}

DefragCopy::Result DefragCopy::WriteRun(const std::vector<Held>& pieces, const Run& run, const std::uint8_t* buffer)
{
    std::uint64_t blockSize = v.BlockSize();
    if (run.whole)
        return WriteBlocks(run.start, buffer + run.at * blockSize, run.blocks);
    // Each stretch of destinations that follow one another on its own.
    for (std::size_t p = run.first; p < run.last;) {
        std::size_t q = p + 1;
        while (q < run.last &&
               pieces[q].piece.destination == pieces[q - 1].piece.destination + pieces[q - 1].piece.count)
            ++q;
        std::uint64_t from = pieces[p].piece.destination;
        std::uint64_t blocks = pieces[q - 1].piece.destination + pieces[q - 1].piece.count - from;
        if (Result result = WriteBlocks(from, buffer + pieces[p].at * blockSize, blocks); result != Result::Done)
            return result;
        p = q;
    }
    return Result::Done;
}

DefragCopy::Result DefragCopy::ReadBlocks(std::uint64_t block, std::uint8_t* into, std::uint64_t count)
{
    std::uint64_t bytes = count * v.BlockSize();
    return v.ReadAt(v.BlockOffset(static_cast<std::uint32_t>(block)), into, bytes) == static_cast<long long>(bytes)
               ? Result::Done
               : Result::ReadFailed;
}

DefragCopy::Result DefragCopy::WriteBlocks(std::uint64_t block, const std::uint8_t* data, std::uint64_t count)
{
    std::uint64_t offset = v.BlockOffset(static_cast<std::uint32_t>(block));
    std::uint64_t bytes = count * v.BlockSize();
    if (v.WriteAt(offset, data, bytes) < 0)
        return Result::WriteFailed;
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
        mWriteBack->Ask(mUnhintedFrom, mUnhintedTo - mUnhintedFrom);
        mUnhintedFrom = mUnhintedTo = 0;
    }
    return Result::Done;
}

} // namespace korvane::extentor

// The one path of Extentor's output. Text is collected until a line is
// complete and every complete line is handed on at once, so that a reader on a
// pseudo-terminal sees each line (the pause question above all) as soon as it
// is printed, and never half a line.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace korvane::extentor {

class LineWriter {
public:
    virtual ~LineWriter() = default;

    // A whole line; the line feed is added.
    void Line(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Part of a line; it goes out with the line feed that completes it.
    void Text(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Write(std::string_view text);
    // Hands on an unfinished last line too (at the end of a run).
    void Finish();
    // While held, complete lines are kept and handed on together (when
    // 64 KiB have gathered, at Deliver, when the hold ends and at Finish):
    // for runs that print many lines quickly. Deliver before waiting for
    // the reader (a question and every line before it must reach it).
    void Hold(bool hold);
    void Deliver();

protected:
    // Receives one or more complete lines (or, from Finish, the rest).
    virtual void Emit(std::string_view text) = 0;

private:
    void Format(bool newline, const char* format, va_list args);
    void Hand(std::string_view lines);
    std::string mPending;
    std::string mHeld;
    bool mHolding = false;
};

// Writes to a file descriptor (standard output in the program).
class FdLineWriter final : public LineWriter {
public:
    explicit FdLineWriter(int fd) : mFd(fd) {}
    ~FdLineWriter() override { Finish(); }

protected:
    void Emit(std::string_view text) override;

private:
    int mFd;
};

// Keeps everything in memory, for tests and benchmarks.
class StringLineWriter final : public LineWriter {
public:
    const std::string& Output() const { return mOutput; }
    void Clear() { mOutput.clear(); }

protected:
    void Emit(std::string_view text) override { mOutput.append(text); }

private:
    std::string mOutput;
};

} // namespace korvane::extentor

#include "LineWriter.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <unistd.h>

namespace korvane::extentor {

void LineWriter::Line(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Format(true, format, args);
    va_end(args);
}

void LineWriter::Text(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Format(false, format, args);
    va_end(args);
}

namespace {

// A format whose only conversions are %d, put together without vsnprintf
// (the lines of a defragment's moves, hundreds of thousands of them, are
// such): the text's length, or -1 when the format has another conversion
// or the text does not fit in room.
int FormatDecimals(const char* format, va_list args, char* out, std::size_t room)
{
    std::size_t length = 0;
    for (const char* f = format; *f != '\0'; ++f) {
        if (*f != '%') {
            if (length == room)
                return -1;
            out[length++] = *f;
            continue;
        }
        if (*++f != 'd')
            return -1;
        int value = va_arg(args, int);
        char digits[12];
        std::size_t count = 0;
        unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (value < 0)
            digits[count++] = '-';
        if (room - length < count)
            return -1;
        while (count > 0)
            out[length++] = digits[--count];
    }
    return static_cast<int>(length);
}

} // namespace

void LineWriter::Format(bool newline, const char* format, va_list args)
{
    char small[512];
    va_list copy;
    va_copy(copy, args);
    int quick = FormatDecimals(format, copy, small, sizeof small - 1);
    va_end(copy);
    if (quick >= 0) {
        auto size = static_cast<std::size_t>(quick);
        if (newline)
            small[size++] = '\n';
        Write(std::string_view(small, size));
        return;
    }
    va_copy(copy, args);
    int length = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (length < 0)
        return;
    auto size = static_cast<std::size_t>(length);
    if (size + 1 < sizeof small) { // most lines: no copy on the heap
        if (newline)
            small[size++] = '\n';
        Write(std::string_view(small, size));
        return;
    }
    std::string text(size + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(size);
    if (newline)
        text.push_back('\n');
    Write(text);
}

void LineWriter::Write(std::string_view text)
{
    std::size_t lastNewline = text.rfind('\n');
    if (lastNewline == std::string_view::npos) {
        mPending.append(text);
        return;
    }
    if (mPending.empty()) {
        Hand(text.substr(0, lastNewline + 1));
    } else {
        mPending.append(text.substr(0, lastNewline + 1));
        Hand(mPending);
        mPending.clear();
    }
    mPending.append(text.substr(lastNewline + 1));
}

void LineWriter::Hand(std::string_view lines)
{
    constexpr std::size_t kHeldBytes = 64 << 10;
    if (!mHolding) {
        Emit(lines);
        return;
    }
    mHeld.append(lines);
    if (mHeld.size() >= kHeldBytes)
        Deliver();
}

void LineWriter::Deliver()
{
    if (!mHeld.empty()) {
        Emit(mHeld);
        mHeld.clear();
    }
}

void LineWriter::Hold(bool hold)
{
    mHolding = hold;
    if (!hold)
        Deliver();
}

void LineWriter::Finish()
{
    Deliver();
    if (!mPending.empty()) {
        Emit(mPending);
        mPending.clear();
    }
}

void FdLineWriter::Emit(std::string_view text)
{
    while (!text.empty()) {
        ssize_t written = ::write(mFd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return; // the reader has gone; nothing else can be told
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

} // namespace korvane::extentor

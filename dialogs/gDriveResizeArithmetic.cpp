/*
 * Turns the engine's sector counts into device blocks and works out which new sizes a resize may
 * use. ReadBoundaryLine checks and converts a volume's figures; RoundNewSize and NeedsDefragment
 * take such figures as arguments, since no state is kept here. Used areas and totals are rounded
 * up, so a partly filled block still counts as a whole one.
 */
#include "dialogs/gDriveResizeArithmetic.h"

#include <QList>

#include <limits>
#include <numeric>

namespace gDriveResizeArithmetic {

namespace {

constexpr qint64 kSectorBytes = 512;
// Sizes are handed on as doubles: beyond 2^53 they would no longer be exact.
constexpr qint64 kLargest = qint64(1) << 53;
constexpr qint64 kUnknownAllocationBytes = 65536;

// Expects a >= 0 and b > 0; 9 by 8 gives 2. Testing the remainder avoids the overflow that adding
// b - 1 first could cause.
qint64 CeilDiv(qint64 a, qint64 b)
{
    return a / b + (a % b != 0 ? 1 : 0);
}

qint64 AllocationBytes(qint64 allocationSectors)
{
    return allocationSectors > 0 ? allocationSectors * kSectorBytes : kUnknownAllocationBytes;
}

} // namespace

std::optional<qint64> LeadingInteger(const QByteArray& text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    quint64 value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const quint64 digit = quint64(text[i] - '0');
        // Tested before multiplying, so value stays within the qint64 maximum and the negation
        // below cannot overflow.
        if (value > (quint64(std::numeric_limits<qint64>::max()) - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return negative ? -qint64(value) : qint64(value);
}

Boundaries ReadBoundaryLine(const QByteArray& line, qint64 blockSize, qint64 lastUsedBlock)
{
    Boundaries b;
    if (blockSize < kSectorBytes || blockSize % kSectorBytes != 0) {
        b.refusal = Refusal::BlockSize;
        return b;
    }
    const qint64 perBlock = blockSize / kSectorBytes;
    QByteArray text = line;
    if (text.startsWith('\n'))
        text.remove(0, 1);
    while (text.endsWith('\r') || text.endsWith('\n'))
        text.chop(1);
    const QList<QByteArray> fields = text.split(',');
    qint64 sectors[4] = {0, 0, 0, 0};
    for (int f = 0; f < 4; ++f) {
        if (f + 1 >= fields.size())
            break;
        const std::optional<qint64> v = LeadingInteger(fields[f + 1]);
        if (!v || *v < 0 || *v > kLargest) {
            b.refusal = Refusal::Negative;
            return b;
        }
        sectors[f] = *v;
    }
    const auto [offset, usedEnd, used, total] = sectors;
    if (total == 0) {
        b.refusal = Refusal::NoSize;
        return b;
    }
    if (used > total || usedEnd > total) {
        b.refusal = Refusal::Inconsistent;
        return b;
    }
    if (offset % perBlock != 0) {
        b.refusal = Refusal::Offset;
        return b;
    }
    // With 4096-byte blocks perBlock is 8: sectors 16, 1001, 900 and 2000 become offset 2, last
    // used 126, used 113 and total 250.
    b.embedOffset = offset / perBlock;
    b.lastUsed = CeilDiv(usedEnd, perBlock);
    b.usedBlocks = CeilDiv(used, perBlock);
    b.totalBlocks = CeilDiv(total, perBlock);
    // One past the last used allocation block, times the sectors per block,
    // is the used end: the quotient is the allocation block (a power of two).
    if (lastUsedBlock > 0 && usedEnd > 0 && usedEnd % lastUsedBlock == 0) {
        // 8000 sectors ending at block 1000 give 8 sectors per block; a quotient that is no power
        // of two leaves the size unknown.
        const qint64 perAllocation = usedEnd / lastUsedBlock;
        if ((perAllocation & (perAllocation - 1)) == 0 && perAllocation <= 65536)
            b.allocationSectors = perAllocation;
    }
    return b;
}

qint64 RoundingUnit(qint64 blockSize, qint64 allocationSectors)
{
    if (blockSize <= 0)
        return 8;
    const qint64 allocationBytes = allocationSectors > 0 ? allocationSectors * kSectorBytes : 0;
    qint64 perAllocation = 1;
    if (allocationBytes > blockSize)
        perAllocation = CeilDiv(allocationBytes, blockSize);
    // 512-byte device blocks with 8192-byte allocation blocks give lcm(8, 16) = 16; an unknown
    // allocation size leaves the unit at 8.
    return std::lcm(qint64(8), perAllocation);
}

std::optional<qint64> RoundNewSize(qint64 newBlocks, qint64 usedBlocks, qint64 maxBlocks, qint64 blockSize,
                                   qint64 allocationSectors)
{
    const qint64 unit = RoundingUnit(blockSize, allocationSectors);
    const qint64 down = newBlocks - newBlocks % unit;
    if (down >= usedBlocks && down > 0)
        return down;
    // With unit 8, 1003 used and 1005 wanted, 1000 is too small, so 1008 is returned if maxBlocks
    // allows it.
    const qint64 up = CeilDiv(std::max(newBlocks, usedBlocks), unit) * unit;
    if (up <= maxBlocks && up > 0)
        return up;
    return std::nullopt;
}

qint64 DefragmentMargin(qint64 blockSize, qint64 allocationSectors)
{
    const qint64 allocationBytes = AllocationBytes(allocationSectors);
    // Allocation blocks of 4096 bytes need 1 for the header, so the margin is 2 * 4096 bytes, or
    // 16 device blocks of 512.
    const qint64 headerBlocks = CeilDiv(1024, allocationBytes);
    return CeilDiv((headerBlocks + 1) * allocationBytes, blockSize > 0 ? blockSize : kSectorBytes);
}

bool NeedsDefragment(qint64 newBlocks, qint64 totalBlocks, qint64 lastUsed, qint64 blockSize,
                     qint64 allocationSectors)
{
    if (newBlocks >= totalBlocks)
        return false;
    // With a margin of 16 and the used area ending at 1000, shrinking to 1016 needs no move but
    // 1008 does.
    return newBlocks < lastUsed + DefragmentMargin(blockSize, allocationSectors);
}

} // namespace gDriveResizeArithmetic

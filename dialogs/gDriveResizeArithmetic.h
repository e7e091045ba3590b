#pragma once
// The resize dialog's numbers, apart from its controls: reading the engine's
// boundary line and turning it into device blocks, the floor and the rounding
// of a new size, and whether used blocks must move before a shrink.
//
// Units. The engine counts 512-byte sectors; the partition entry is written
// in device blocks (512 or 4096 bytes or any multiple of 512). Everything
// here leaves in device blocks, the unit of the map tool, so that the caller
// writes the entry and hands the engine the same size (times the sectors per
// device block). Values are read in 64 bits: nothing wraps at 2^31 sectors.

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace gDriveResizeArithmetic {

// The leading whole number of text after blanks, with an optional sign ("12,"
// -> 12, "x" -> 0, "" -> 0); none when it does not fit in 64 bits.
std::optional<qint64> LeadingInteger(const QByteArray& text);

// Why a boundary line cannot be used.
enum class Refusal {
    None,
    BlockSize,     // the device block size is not a positive multiple of 512
    Negative,      // a field is negative or does not fit in 64 bits
    NoSize,        // the volume's total is 0, or the largest size is 0
    Inconsistent,  // more used than the total, or the used area past the end
    Offset,        // the wrapper offset does not fall on a device block
};

// One boundary line read and converted.
struct Boundaries {
    Refusal refusal = Refusal::None;
    // In device blocks: the wrapper offset (exact), the end of the used area,
    // the used size and the total (each rounded up to whole device blocks, so
    // that the volume lies inside them).
    qint64 embedOffset = 0;
    qint64 lastUsed = 0;
    qint64 usedBlocks = 0;
    qint64 totalBlocks = 0;
    // The volume's allocation block in sectors, 0 when not known.
    qint64 allocationSectors = 0;
};

// Reads "PrintBoundaries,<offset>,<used end>,<used>,<total>" (sectors; a
// leading line feed is allowed) for a device of blockSize bytes per block.
// lastUsedBlock is the engine's "Extentor,GetBitMap,lastusedblock," number
// of the same run (one past the last used allocation block), or -1 when it
// printed none: with it the allocation block size is known. Missing fields
// read as 0 (and so are refused as a volume without size).
Boundaries ReadBoundaryLine(const QByteArray& line, qint64 blockSize, qint64 lastUsedBlock);

// Device blocks per whole rounding unit of a new size: a multiple of 8 device
// blocks that is also a whole number of allocation blocks.
qint64 RoundingUnit(qint64 blockSize, qint64 allocationSectors);

// The new size (device blocks) rounded down to the rounding unit; when that
// falls below the used size, rounded up instead if that stays within max;
// none when neither is possible.
std::optional<qint64> RoundNewSize(qint64 newBlocks, qint64 usedBlocks, qint64 maxBlocks, qint64 blockSize,
                                   qint64 allocationSectors);

// Device blocks that must stay free between the end of the used area and the
// new end: the new alternate header's allocation blocks (the last 1024 bytes
// of the volume lie in them) and one allocation block more. With an unknown
// allocation block size 64 KiB blocks are assumed.
qint64 DefragmentMargin(qint64 blockSize, qint64 allocationSectors);

// Used blocks must move toward the start before the volume shrinks from
// totalBlocks to newBlocks (already rounded): the used area reaches into the
// margin before the new end. Never for a grow or an unchanged size.
bool NeedsDefragment(qint64 newBlocks, qint64 totalBlocks, qint64 lastUsed, qint64 blockSize,
                     qint64 allocationSectors);

} // namespace gDriveResizeArithmetic

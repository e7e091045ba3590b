#include "CheckFindings.h"

#include <array>

namespace korvane::hfsplus {

namespace {

using R = CheckRepair;
using F = Finding;

constexpr std::array<FindingKind, std::size_t(F::Count)> kTable = {{
    {F::InvalidVolumeHeader, "Invalid Volume Header", R::PrimaryHeader},
    {F::AlternateHeaderNeedsRepair, "Volume Header needs minor repair", R::AlternateHeader},
    {F::InvalidWrapper, "invalid wrapper MDB", R::None},
    {F::JournalNeedsReplay, "The journal holds transactions that were never written to the volume", R::None},
    {F::InvalidJournal, "Invalid journal", R::None},
    {F::InvalidBTreeHeader, "Invalid B-tree Header", R::RebuildTree},
    {F::InvalidNodeStructure, "Invalid node structure", R::RebuildTree},
    {F::InvalidNodeType, "Invalid node type", R::RebuildTree},
    {F::InvalidNodeHeight, "Invalid node height", R::RebuildTree},
    {F::InvalidRecordCount, "Invalid record count", R::RebuildTree},
    {F::InvalidSiblingLink, "Invalid sibling link", R::RebuildTree},
    {F::KeysOutOfOrder, "Keys out of order", R::RebuildTree},
    {F::InvalidIndexKey, "Invalid index key", R::RebuildTree},
    {F::InvalidIndexLink, "Invalid index link", R::RebuildTree},
    {F::InvalidKeyLength, "Invalid key length", R::RebuildTree},
    {F::InvalidMapNode, "Invalid map node", R::RebuildTree},
    {F::InvalidTreeDepth, "invalid tree depth - calculated %u header %u", R::RebuildTree},
    {F::InvalidRootNode, "invalid root node - calculated %u header %u", R::RebuildTree},
    {F::InvalidFirstLeaf, "invalid first leaf node - calculated %u header %u", R::RebuildTree},
    {F::InvalidLastLeaf, "invalid last leaf node - calculated %u header %u", R::RebuildTree},
    {F::InvalidLeafRecordCount, "Invalid leaf record count (calculated %u header %u)", R::RebuildTree},
    {F::InvalidFreeNodes, "invalid free nodes - calculated %u header %u", R::RebuildTree},
    {F::InvalidCatalogRecordType, "Invalid catalog record type", R::RemoveRecord},
    {F::InvalidFileRecordLength, "Invalid file record length", R::None},
    {F::InvalidDirectoryRecordLength, "Invalid directory record length", R::None},
    {F::InvalidThreadRecordLength, "Invalid thread record length", R::RemoveRecord},
    {F::InvalidExtentRecord, "Invalid extent entry", R::RemoveRecord},
    {F::InvalidFileName, "Invalid file name", R::None},
    {F::InvalidCnid, "Invalid file or directory ID found", R::None},
    {F::MissingThread, "Missing thread record (id = %u)", R::AddThread},
    {F::MissingFileRecord, "Missing file record for file thread (id = %u)", R::RemoveRecord},
    {F::MissingDirectoryRecord, "Missing directory record (id = %u)", R::RemoveRecord},
    {F::InvalidParentCName, "Invalid parent CName in thread record (id = %u)", R::FixThread},
    {F::ThreadFlagNotSet, "File thread flag not set in file rec (id = %u)", R::FixRecord},
    {F::MissingParent, "Missing directory record (id = %u)", R::None},
    {F::LoopInHierarchy, "Loop in directory hierarchy", R::None},
    {F::InvalidValence, "Invalid directory item count (It should be %u instead of %u)", R::FixRecord},
    {F::InvalidFolderCount, "Invalid directory item count (It should be %u instead of %u)", R::FixRecord},
    {F::InvalidVolumeFileCount, "Invalid volume file count (It should be %u instead of %u)", R::Header},
    {F::InvalidVolumeDirectoryCount, "Invalid volume directory count (It should be %u instead of %u)", R::Header},
    {F::InvalidNextCatalogID, "invalid VHB nextCatalogID", R::Header},
    {F::OrphanedExtents, "Catalog file entry not found for extent (id = %u)", R::RemoveRecord},
    {F::InvalidAttributeRecord, "Invalid extended attribute record (id = %u)", R::RemoveRecord},
    {F::OrphanedAttribute, "Orphaned extended attribute record (id = %u)", R::RemoveRecord},
    {F::IncorrectBlockCount, "Incorrect block count for file %s", R::FixRecord},
    {F::IncorrectSize, "Incorrect size for file %s", R::FixRecord},
    {F::InvalidExtentEntry, "Invalid extent entry", R::FixRecord},
    {F::OverlappedExtents, "Overlapped extent allocation (file %u)", R::CopyShared},
    {F::BitmapNeedsRepair, "Volume Bit Map needs minor repair", R::Bitmap},
    {F::InvalidFreeBlockCount, "Invalid volume free block count (It should be %u instead of %u)", R::Header},
    {F::InvalidSpecialFileExtents, "Invalid extent entry", R::None},
    {F::UnmendableExtent, "Invalid extent entry", R::None},
    {F::InvalidBSDFileType, "Invalid BSD file type", R::FixRecord},
    {F::WrapperNeedsRepair, "Master Directory Block needs minor repair", R::Wrapper},
    {F::InvalidAlternateWrapper, "invalid alternate wrapper MDB", R::Wrapper},
    {F::InvalidNextAllocation, "invalid VHB nextAllocation", R::Header},
    {F::EmptyExtentWithStart, "Invalid extent entry", R::FixRecord},
    {F::InvalidMaxKeyLength, "invalid max key length - calculated %u header %u", R::RebuildTree},
    {F::UnusedNodeNotErased, "Unused node is not erased (node = %u)", R::EraseNodes},
    {F::WrapperBitmapNeedsRepair, "HFS Wrapper volume needs repair", R::Wrapper},
}};

constexpr bool tableInOrder()
{
    for (std::size_t i = 0; i < kTable.size(); ++i)
        if (std::size_t(kTable[i].code) != i)
            return false;
    return true;
}
static_assert(tableInOrder(), "every finding has its row, in the order of the codes");

// Replaces the placeholders of text in one pass.
std::string fill(const std::string& text, const Found& found, const std::string* name, const std::string* volume)
{
    std::string out;
    std::size_t number = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size()) {
            const char c = text[i + 1];
            if (c == 'u') {
                out += number < found.numbers.size() ? std::to_string(found.numbers[number]) : "?";
                ++number;
                ++i;
                continue;
            }
            if (c == 's' && name) {
                out += printableName(*name);
                ++i;
                continue;
            }
            if (c == '@' && volume) {
                out += printableName(*volume);
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

} // namespace

const FindingKind& findingKind(Finding code)
{
    const std::size_t i = std::size_t(code);
    return kTable[i < kTable.size() ? i : 0];
}

std::string printableName(const std::string& utf8)
{
    std::string out = utf8;
    for (char& c : out) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F)
            c = '?';
        else if (c == '"')
            c = '\'';
    }
    return out;
}

std::string messageWithNumbers(const Found& found)
{
    return fill(findingKind(found.code).message, found, nullptr, nullptr);
}

std::string messageFilledIn(const Found& found, const std::string& volumeName)
{
    return fill(findingKind(found.code).message, found, &found.name, &volumeName);
}

const char* treeName(CheckTree tree)
{
    switch (tree) {
    case CheckTree::Extents: return "extents overflow";
    case CheckTree::Catalog: return "catalog";
    case CheckTree::Attributes: return "attributes";
    default: return "";
    }
}

} // namespace korvane::hfsplus

#include "RecordDecoder.h"

namespace korvane::hfsplus {

namespace {

Status readName(std::span<const std::byte> bytes, std::size_t at, std::size_t maxChars, std::u16string* out)
{
    if (at + 2 > bytes.size())
        return Status::failure("name length lies past the end of its record");
    const std::size_t n = load16(bytes, at);
    if (n > maxChars)
        return Status::failure("name of " + std::to_string(n) + " characters is longer than " + std::to_string(maxChars));
    if (at + 2 + 2 * n > bytes.size())
        return Status::failure("name of " + std::to_string(n) + " characters runs past the end of its record");
    out->resize(n);
    for (std::size_t i = 0; i < n; ++i)
        (*out)[i] = static_cast<char16_t>(load16(bytes, at + 2 + 2 * i));
    return Status::success();
}

} // namespace

Status RecordDecoder::catalogKey(std::span<const std::byte> key, CatalogKeyView* out)
{
    if (key.size() < 2 + kHFSPlusCatalogKeyMinimumLength)
        return Status::failure("catalog key shorter than its minimum");
    const std::size_t length = load16(key, 0);
    if (length < kHFSPlusCatalogKeyMinimumLength || length > kHFSPlusCatalogKeyMaximumLength || 2 + length > key.size())
        return Status::failure("catalog key length " + std::to_string(length) + " is out of range");
    out->parentID = load32(key, 2);
    if (Status s = readName(key.first(2 + length), 6, kHFSMaxFileNameChars, &out->name); !s)
        return s;
    if (6 + 2 * out->name.size() != length)
        return Status::failure("catalog key length disagrees with its name length");
    return Status::success();
}

Status RecordDecoder::catalogRecord(std::span<const std::byte> data, CatalogRecordView* out)
{
    if (data.size() < 2)
        return Status::failure("catalog record too short for its type");
    out->type = static_cast<std::int16_t>(load16(data, 0));
    switch (out->type) {
    case kHFSPlusFolderRecord:
        if (data.size() < sizeof(HFSPlusCatalogFolder))
            return Status::failure("catalog folder record too short");
        out->folder = loadStruct<HFSPlusCatalogFolder>(data);
        return Status::success();
    case kHFSPlusFileRecord:
        if (data.size() < sizeof(HFSPlusCatalogFile))
            return Status::failure("catalog file record too short");
        out->file = loadStruct<HFSPlusCatalogFile>(data);
        return Status::success();
    case kHFSPlusFolderThreadRecord:
    case kHFSPlusFileThreadRecord:
        if (data.size() < 10)
            return Status::failure("catalog thread record too short");
        out->threadParent = load32(data, 4);
        return readName(data, 8, kHFSMaxFileNameChars, &out->threadName);
    default:
        return Status::failure("catalog record of unknown type " + std::to_string(out->type));
    }
}

Status RecordDecoder::extentKey(std::span<const std::byte> key, ExtentKeyView* out)
{
    if (key.size() < sizeof(HFSPlusExtentKey) || load16(key, 0) != kHFSPlusExtentKeyMaximumLength)
        return Status::failure("extents key is not 10 bytes long");
    out->forkType = std::to_integer<std::uint8_t>(key[2]);
    out->fileID = load32(key, 4);
    out->startBlock = load32(key, 8);
    return Status::success();
}

Status RecordDecoder::extentRecord(std::span<const std::byte> data, HFSPlusExtentRecord* out)
{
    if (data.size() < sizeof(HFSPlusExtentRecord))
        return Status::failure("extents record too short");
    *out = loadStruct<HFSPlusExtentRecord>(data);
    return Status::success();
}

Status RecordDecoder::attributeKey(std::span<const std::byte> key, AttributeKeyView* out)
{
    if (key.size() < 2 + kHFSPlusAttrKeyMinimumLength)
        return Status::failure("attribute key shorter than its minimum");
    const std::size_t length = load16(key, 0);
    if (length < kHFSPlusAttrKeyMinimumLength || length > kHFSPlusAttrKeyMaximumLength || 2 + length > key.size())
        return Status::failure("attribute key length " + std::to_string(length) + " is out of range");
    out->fileID = load32(key, 4);
    out->startBlock = load32(key, 8);
    return readName(key.first(2 + length), 12, kHFSMaxAttrNameChars, &out->name);
}

} // namespace korvane::hfsplus

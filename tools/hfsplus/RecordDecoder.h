// Decodes leaf records of the catalog, extents overflow and attributes
// B-trees. Every length is checked against the record, so a damaged record
// gives a failure, never a read past its end.
#pragma once

#include "AttributesFormat.h"
#include "CatalogFormat.h"
#include "ExtentsFormat.h"
#include "device/Status.h"

#include <cstdint>
#include <span>
#include <string>

namespace korvane::hfsplus {

struct CatalogKeyView {
    std::uint32_t parentID = 0;
    std::u16string name;
};

// One catalog record's data: its type and, for the kind it is, the record.
struct CatalogRecordView {
    std::int16_t type = 0;
    HFSPlusCatalogFolder folder {};
    HFSPlusCatalogFile file {};
    std::uint32_t threadParent = 0; // thread records
    std::u16string threadName;
};

struct ExtentKeyView {
    std::uint8_t forkType = 0;
    std::uint32_t fileID = 0;
    std::uint32_t startBlock = 0;
};

struct AttributeKeyView {
    std::uint32_t fileID = 0;
    std::uint32_t startBlock = 0;
    std::u16string name;
};

class RecordDecoder {
public:
    // key: the key bytes with their length field (see splitRecord).
    static Status catalogKey(std::span<const std::byte> key, CatalogKeyView* out);
    static Status catalogRecord(std::span<const std::byte> data, CatalogRecordView* out);
    static Status extentKey(std::span<const std::byte> key, ExtentKeyView* out);
    static Status extentRecord(std::span<const std::byte> data, HFSPlusExtentRecord* out);
    static Status attributeKey(std::span<const std::byte> key, AttributeKeyView* out);
};

} // namespace korvane::hfsplus

// Backups of the volume's structures to files: the volume header and the
// nodes of the extents overflow and catalog B-trees. Restores from these
// files are not offered.
#include "HFSPlus.h"

#include "FileTarget.h"
#include "ImageGroups.h"
#include "VolumeLayout.h"

#include <string>
#include <unistd.h>

namespace korvane::extentor {

using namespace layout;

namespace {

// Writes every node of tree to a new file; 0, or -1 after a line.
int BackupTree(HFSPlus& volume, HFSPlus::Tree& tree, const char* path, const char* name)
{
    std::string failure = std::string("FATALDISKERROR: Backup of the ") + name + " file failed.";
    int fd = groups::OpenTarget(volume, path, true, failure.c_str());
    if (fd < 0)
        return -1;
    int result = 0;
    // The nodes of the tree file, in node order; nothing beyond its last node.
    volume.SyncTreeFork(tree);
    const std::uint32_t nodeSize = tree.nodes.nodeSize();
    for (std::uint32_t n = 0; n < tree.nodes.nodeCount() && result == 0; ++n) {
        std::span<const std::byte> node;
        if (!tree.nodes.read(n, &node)) {
            volume.mOut.Line("FATALDISKERROR: Read error during the backup of the %s file (node %d).", name,
                             static_cast<int>(n));
            result = -1;
        } else if (!FileTarget::WriteAll(fd, std::uint64_t(n) * nodeSize, node.data(), nodeSize)) {
            volume.mOut.Line("FATALDISKERROR: Write error during the backup of the %s file.", name);
            result = -1;
        }
    }
    if (::fsync(fd) != 0 && result == 0) {
        volume.mOut.Line("FATALDISKERROR: Write error during the backup of the %s file.", name);
        result = -1;
    }
    ::close(fd);
    return result;
}

} // namespace

int HFSPlus::BackupVDB(const char* path)
{
    if (!mHeaders.header)
        return -1;
    int fd = groups::OpenTarget(*this, path, true, "FATALDISKERROR: Backup VDB Failed");
    if (fd < 0)
        return -1;
    bool written = FileTarget::WriteAll(fd, 0, &*mHeaders.header, sizeof(*mHeaders.header)) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        mOut.Line("FATALDISKERROR: Backup VDB Write Failed");
        return -1;
    }
    return 0;
}

int HFSPlus::BackupExtents(const char* path)
{
    if (!mHeaders.header)
        return -1;
    // A tree of its own, read fresh from the volume header's fork.
    Tree tree;
    if (ReadTree(tree, nullptr) != TreeOpen::kOpened) {
        mOut.Line("FATALDISKERROR: Invalid extents btree.");
        mOut.Line("FATALDISKERROR: Backup of the extents file failed.");
        return -1;
    }
    return BackupTree(*this, tree, path, "extents");
}

int HFSPlus::BackupCatalog(const char* path)
{
    if (!mCatalogTree) {
        mOut.Line("FATALDISKERROR: Backup of the catalog file failed.");
        return -1;
    }
    return BackupTree(*this, *mCatalogTree, path, "catalog");
}

int HFSPlus::RestoreVDB(const char*)
{
    return -1;
}

int HFSPlus::RestoreExtents(const char*)
{
    return -1;
}

int HFSPlus::RestoreCatalog(const char*)
{
    return -1;
}

} // namespace korvane::extentor

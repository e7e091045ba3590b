/*
 * Reads the kernel's mount list into records and matches them to a medium by device number, not by
 * the source text. A caller's argument is first resolved to a system name, then compared with the
 * name of each record's device, so that a node path and a system name for one disk give the same
 * answer. Nothing is cached: a check reads the table anew.
 */
#include "MountTable.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace korvane::device {

std::string MountTable::unescape(const std::string& field)
{
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A first digit of at most 3 keeps the value within one byte, and a backslash with too few
        // digits after it is copied as it stands. For \040 the sum is 0 * 64 + 4 * 8 + 0 = 32, a
        // blank.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3'
            && field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

std::vector<MountRecord> MountTable::parse(const std::string& text)
{
    // 36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue
    std::vector<MountRecord> records;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::vector<std::string> f;
        for (std::string w; in >> w;)
            f.push_back(w);
        // The number of optional fields before the dash varies, so the fields after it are found
        // from the dash. The search starts at the seventh field, and the min keeps the start
        // inside a shorter line.
        const auto dash = std::find(f.begin() + std::min<std::size_t>(f.size(), 6), f.end(), "-");
        if (f.size() < 6 || dash == f.end() || dash + 1 == f.end())
            continue;
        MountRecord r;
        unsigned major = 0, minor = 0;
        char colon = 0;
        std::istringstream number(f[2]);
        if (!(number >> major >> colon >> minor) || colon != ':')
            continue;
        r.major = major;
        r.minor = minor;
        // Undone only after the line was split: a blank restored earlier would break the path into
        // two fields.
        r.mountPoint = unescape(f[4]);
        for (std::size_t start = 0; start <= f[5].size();) {
            const std::size_t comma = std::min(f[5].find(',', start), f[5].size());
            // Compares whole options, so an option that merely begins with ro does not count. At
            // the last option comma is the size, and start then passes it and ends the loop.
            if (f[5].compare(start, comma - start, "ro") == 0)
                r.readOnly = true;
            start = comma + 1;
        }
        r.fileSystem = *(dash + 1);
        if (dash + 2 != f.end())
            r.source = unescape(*(dash + 2));
        records.push_back(r);
    }
    return records;
}

std::vector<MountRecord> MountTable::read(const std::string& procRoot)
{
    std::ifstream in(procRoot + "/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    return parse(text.str());
}

std::vector<MountRecord> MountTable::over(const SystemName& name, const SystemDisks& disks,
                                          const std::vector<MountRecord>& records)
{
    std::vector<MountRecord> found;
    for (const MountRecord& m : records) {
        // Mounts whose device number belongs to no listed disk are passed over.
        const auto n = disks.systemNameForDeviceNumber(m.major, m.minor);
        if (!n || n->disk != name.disk)
            continue;
        if (name.wholeDisk() || n->wholeDisk() || n->partition == name.partition)
            found.push_back(m);
    }
    return found;
}

std::optional<SystemName> MountTable::mediumOf(const std::string& special, const SystemDisks& disks)
{
    struct stat st {};
    // An existing path is judged by its type alone and never parsed as a name, the same precedence
    // as in DeviceResolver::open.
    if (::stat(special.c_str(), &st) == 0)
        return S_ISBLK(st.st_mode) ? disks.systemNameForNode(special) : std::nullopt;
    return SystemName::parse(special);
}

Status MountTable::refuseMounted(const std::string& special, const SystemDisks& disks, const std::string& procRoot)
{
    if (const auto medium = mediumOf(special, disks)) {
        const auto mounted = over(*medium, disks, read(procRoot));
        if (!mounted.empty())
            return Status::failure(special + " is mounted on " + mounted.front().mountPoint + "; unmount it first");
    }
    return Status::success();
}

} // namespace korvane::device

#include "NewfsHfs.h"

#include "device/DeviceResolver.h"
#include "device/MountTable.h"
#include "hfsplus/VolumeBuilder.h"
#include "names/VolumeName.h"

#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace korvane::commands {

namespace {

bool parseSize(const std::string& text, std::uint64_t* out)
{
    if (text.empty())
        return false;
    std::string digits = text;
    std::uint64_t unit = 1;
    switch (digits.back()) {
    case 'k': case 'K': unit = 1ull << 10; digits.pop_back(); break;
    case 'm': case 'M': unit = 1ull << 20; digits.pop_back(); break;
    case 'g': case 'G': unit = 1ull << 30; digits.pop_back(); break;
    default: break;
    }
    if (digits.empty() || digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *out = std::stoull(digits) * unit;
    return true;
}

std::string megabytes(std::uint64_t bytes)
{
    char buf[64];
    if (bytes >= (10ull << 30))
        std::snprintf(buf, sizeof buf, "%llu GB", static_cast<unsigned long long>(bytes >> 30));
    else
        std::snprintf(buf, sizeof buf, "%llu MB", static_cast<unsigned long long>(bytes >> 20));
    return buf;
}

} // namespace

std::string NewfsHfs::usage()
{
    return "usage: newfs_hfs [-N] [-J [journal-size]] [-b block-size] [-s] [-v volume-name] [-w] special";
}

std::uint32_t NewfsHfs::defaultBlockSize(std::uint64_t bytes)
{
    // 4 KiB blocks, except on volumes too small to spend them (floppy-sized),
    // and larger ones where 4 KiB would need more than 2^32 blocks.
    std::uint64_t size = bytes < (8ull << 20) ? 512 : 4096;
    while (bytes / size > 0xFFFFFFFFull && size < 65536)
        size *= 2;
    return static_cast<std::uint32_t>(size);
}

Status NewfsHfs::parse(const std::vector<std::string>& args, NewfsHfsOptions* out)
{
    NewfsHfsOptions o;
    std::size_t i = 0;
    auto fail = [](const std::string& why) { return Status::failure(why + "\n" + usage()); };
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() < 2 || a[0] != '-')
            break;
        if (a == "--") {
            ++i;
            break;
        }
        for (std::size_t k = 1; k < a.size(); ++k) {
            const char flag = a[k];
            // The value of a flag that takes one: the rest of this word, or the next word.
            auto value = [&](std::string* v) -> bool {
                if (k + 1 < a.size()) {
                    *v = a.substr(k + 1);
                } else if (i + 1 < args.size()) {
                    *v = args[++i];
                } else {
                    return false;
                }
                k = a.size();
                return true;
            };
            std::string v;
            switch (flag) {
            case 'N': o.dryRun = true; break;
            case 's': o.caseSensitive = true; break;
            case 'w': o.wrapper = true; break;
            case 'J':
                o.journaled = true;
                // An optional size: the rest of the word, or a next word that is a size.
                if (k + 1 < a.size()) {
                    if (!parseSize(a.substr(k + 1), &o.journalBytes))
                        return fail("bad journal size " + a.substr(k + 1));
                    k = a.size();
                } else if (i + 2 < args.size() && parseSize(args[i + 1], &o.journalBytes)) {
                    ++i;
                }
                break;
            case 'b': {
                std::uint64_t bs = 0;
                if (!value(&v) || !parseSize(v, &bs) || bs < 512 || bs > 65536 || (bs & (bs - 1)) != 0)
                    return fail("block size must be a power of two from 512 to 65536");
                o.blockSize = static_cast<std::uint32_t>(bs);
                break;
            }
            case 'v':
                if (!value(&v) || v.empty())
                    return fail("-v needs a volume name");
                // The volume-name rule, before anything is opened.
                if (const names::VolumeNameProblem p = names::volumeNameProblem(v); p != names::VolumeNameProblem::None)
                    return fail(std::string("-v: ") + names::describe(p));
                o.name = v;
                break;
            default:
                return fail(std::string("unknown option -") + flag);
            }
        }
    }
    if (i + 1 != args.size())
        return fail(i == args.size() ? "no device given" : "more than one device given");
    o.special = args[i];
    *out = std::move(o);
    return Status::success();
}

Status NewfsHfs::run(const NewfsHfsOptions& o, std::string* report)
{
    if (Status s = device::MountTable::refuseMounted(o.special, device::SystemDisks()); !s)
        return s;
    Status opened;
    auto device = device::openDevice(o.special, o.dryRun ? device::Access::ReadOnly : device::Access::ReadWrite, &opened);
    if (!device)
        return opened;

    hfsplus::VolumeOptions v;
    v.size = device->size();
    v.blockSize = o.blockSize ? o.blockSize : defaultBlockSize(v.size);
    v.name = o.name;
    v.caseSensitive = o.caseSensitive;
    v.journaled = o.journaled;
    v.journalBytes = o.journalBytes;
    v.wrapper = o.wrapper;
    // A new volume gets an identifier of its own.
    v.seed = static_cast<std::uint64_t>(std::time(nullptr)) * 2654435761u ^ static_cast<std::uint64_t>(::getpid());
    hfsplus::VolumeBuilder builder(v);
    if (!builder.valid())
        return builder.valid();
    if (!o.dryRun)
        if (Status s = builder.write(*device); !s)
            return s;

    std::string line = (o.dryRun ? "Would initialize " : "Initialized ") + o.special + " as a " +
                       megabytes(builder.geometry().volumeBytes) + (o.caseSensitive ? " case-sensitive HFSX" : " case-insensitive HFS Plus") +
                       " volume";
    if (o.journaled)
        line += " with a " + std::to_string(builder.journalBytes() / 1024) + "k journal";
    if (o.wrapper)
        line += " in an HFS wrapper";
    *report = line;
    return Status::success();
}

} // namespace korvane::commands

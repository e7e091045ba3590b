#include "Manifest.h"

#include "Sha256.h"

#include <cstdio>
#include <map>
#include <sstream>

namespace korvane::testing {

using namespace korvane::hfsplus;

namespace {

// Splits a line into words; double quotes group, "#" outside quotes ends it.
bool words(const std::string& line, std::vector<std::string>* out)
{
    std::string word;
    bool quoted = false, any = false;
    for (char c : line) {
        if (quoted) {
            if (c == '"')
                quoted = false;
            else
                word.push_back(c);
        } else if (c == '"') {
            quoted = true;
            any = true;
        } else if (c == '#') {
            break;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            if (any || !word.empty())
                out->push_back(word);
            word.clear();
            any = false;
        } else {
            word.push_back(c);
        }
    }
    if (quoted)
        return false;
    if (any || !word.empty())
        out->push_back(word);
    return true;
}

bool number(const std::string& s, std::uint64_t* out)
{
    if (s.empty())
        return false;
    std::uint64_t unit = 1;
    std::string digits = s;
    switch (s.back()) {
    case 'K': case 'k': unit = 1ull << 10; digits.pop_back(); break;
    case 'M': case 'm': unit = 1ull << 20; digits.pop_back(); break;
    case 'G': case 'g': unit = 1ull << 30; digits.pop_back(); break;
    default: break;
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 15)
        return false;
    *out = std::stoull(digits) * unit;
    return true;
}

std::uint64_t pathSeed(const std::string& path, std::uint64_t seed)
{
    std::uint64_t h = 1469598103934665603ull ^ seed;
    for (unsigned char c : path)
        h = (h ^ c) * 1099511628211ull;
    return h;
}

bool placement(const std::string& s, Placement* out)
{
    static const std::map<std::string, Placement> names = {
        {"contiguous", Placement::Contiguous}, {"fragmented", Placement::Fragmented},
        {"fillgaps", Placement::FillGaps}, {"at", Placement::At}};
    auto it = names.find(s);
    if (it == names.end())
        return false;
    *out = it->second;
    return true;
}

} // namespace

Status Manifest::parse(const std::string& text, Manifest* out)
{
    Manifest m;
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    bool haveVolume = false;
    while (std::getline(in, line)) {
        ++lineNo;
        auto fail = [&](const std::string& why) { return Status::failure("line " + std::to_string(lineNo) + ": " + why); };
        std::vector<std::string> w;
        if (!words(line, &w))
            return fail("unclosed quote");
        if (w.empty())
            continue;
        const std::string verb = w[0];
        std::map<std::string, std::string> kv;
        std::vector<std::string> flags, args;
        std::vector<std::string> xattrs;
        for (std::size_t i = 1; i < w.size(); ++i) {
            const std::size_t eq = w[i].find('=');
            if (eq == std::string::npos) {
                (verb == "volume" ? flags : args).push_back(w[i]);
            } else if (w[i].compare(0, eq, "xattr") == 0) {
                xattrs.push_back(w[i].substr(eq + 1));
            } else {
                kv[w[i].substr(0, eq)] = w[i].substr(eq + 1);
            }
        }
        auto num = [&](const std::string& key, std::uint64_t fallback, std::uint64_t* v) -> bool {
            auto it = kv.find(key);
            if (it == kv.end()) {
                *v = fallback;
                return true;
            }
            return number(it->second, v);
        };

        if (verb == "volume") {
            if (haveVolume)
                return fail("a second volume statement");
            haveVolume = true;
            VolumeOptions& o = m.options_;
            std::uint64_t v = 0;
            if (!num("size", 0, &v) || v == 0)
                return fail("volume needs size=");
            o.size = v;
            if (!num("block", 4096, &v) || v > 65536)
                return fail("bad block=");
            o.blockSize = static_cast<std::uint32_t>(v);
            if (kv.count("name"))
                o.name = kv["name"];
            if (!num("seed", 1, &o.seed))
                return fail("bad seed=");
            if (!num("journal-size", 0, &o.journalBytes))
                return fail("bad journal-size=");
            if (!num("catalog-size", 0, &o.catalogBytes) || !num("extents-size", 0, &o.extentsBytes) ||
                !num("attributes-size", 0, &o.attributesBytes))
                return fail("bad B-tree size");
            std::uint64_t cn, en, an, fill;
            if (!num("catalog-node", o.catalogNodeSize, &cn) || !num("extents-node", o.extentsNodeSize, &en) ||
                !num("attributes-node", o.attributesNodeSize, &an) || !num("fill", 100, &fill) || cn > 65536 ||
                en > 65536 || an > 65536 || fill > 100)
                return fail("bad node size or fill");
            o.catalogNodeSize = static_cast<std::uint32_t>(cn);
            o.extentsNodeSize = static_cast<std::uint32_t>(en);
            o.attributesNodeSize = static_cast<std::uint32_t>(an);
            o.leafFillPercent = static_cast<std::uint32_t>(fill);
            if (kv.count("tree-growth") && !placement(kv["tree-growth"], &o.treeGrowth))
                return fail("bad tree-growth=");
            for (const std::string& f : flags) {
                if (f == "journal")
                    o.journaled = true;
                else if (f == "hfsx")
                    o.caseSensitive = true;
                else if (f == "wrapper")
                    o.wrapper = true;
                else if (f == "no-private")
                    o.privateFolders = false;
                else
                    return fail("unknown volume flag " + f);
            }
            continue;
        }
        if (!haveVolume)
            return fail("the volume statement must come first");

        if (verb == "free" || verb == "at") {
            std::uint64_t v = 0;
            if (args.size() != 1 || !number(args[0], &v) || v > 0xFFFFFFFFull)
                return fail(verb + " needs a block count");
            Step s;
            s.kind = verb == "free" ? Step::Free : Step::At;
            s.blocks = static_cast<std::uint32_t>(v);
            s.line = lineNo;
            m.steps_.push_back(s);
            continue;
        }
        if (verb == "folder") {
            if (args.size() != 1)
                return fail("folder needs one path");
            Step s;
            s.kind = Step::Folder;
            s.path = args[0];
            s.line = lineNo;
            m.steps_.push_back(s);
            continue;
        }
        if (verb != "file" && verb != "files")
            return fail("unknown statement " + verb);

        std::uint64_t count = 1;
        std::size_t pathArg = 0;
        if (verb == "files") {
            if (args.size() != 2 || !number(args[0], &count) || count > 10000000)
                return fail("files needs a count and a path pattern");
            pathArg = 1;
        } else if (args.size() != 1) {
            return fail("file needs one path");
        }
        for (std::uint64_t i = 0; i < count; ++i) {
            Step s;
            s.kind = Step::File;
            s.line = lineNo;
            if (verb == "files") {
                char buf[1024];
                std::snprintf(buf, sizeof buf, args[pathArg].c_str(), static_cast<int>(i));
                s.path = buf;
            } else {
                s.path = args[0];
            }
            std::uint64_t size = 0, seed = 0, rsize = 0, rseed = 0, v = 0;
            const std::uint64_t defaultSeed = pathSeed(s.path, m.options_.seed);
            if (!num("size", 0, &size) || !num("seed", defaultSeed, &seed) || !num("rsrc-size", 0, &rsize) ||
                !num("rsrc-seed", defaultSeed ^ 0x5253, &rseed))
                return fail("bad size or seed");
            if (kv.count("text"))
                s.data = Content::text(kv["text"]);
            else if (size)
                s.data = Content::pattern(size, seed);
            if (kv.count("rsrc-text"))
                s.file.resource.content = Content::text(kv["rsrc-text"]);
            else if (rsize)
                s.file.resource.content = Content::pattern(rsize, rseed);
            for (const char* prefix : {"", "rsrc-"}) {
                ForkSpec& f = std::string(prefix).empty() ? s.file.data : s.file.resource;
                const std::string p = prefix;
                if (kv.count(p + "placement") && !placement(kv[p + "placement"], &f.placement))
                    return fail("bad " + p + "placement=");
                if (!num(p + "fragments", 2, &v) || v == 0 || v > 100000)
                    return fail("bad fragments=");
                f.fragments = static_cast<std::uint32_t>(v);
                if (!num(p + "gap", 1, &v) || v > 0xFFFFFFFFull)
                    return fail("bad gap=");
                f.gapBlocks = static_cast<std::uint32_t>(v);
                if (!num(p + "start", 0, &v) || v > 0xFFFFFFFFull)
                    return fail("bad start=");
                f.startBlock = static_cast<std::uint32_t>(v);
            }
            for (std::size_t x = 0; x < xattrs.size(); ++x) {
                const std::size_t colon = xattrs[x].rfind(':');
                std::uint64_t asize = 0;
                if (colon == std::string::npos || !number(xattrs[x].substr(colon + 1), &asize))
                    return fail("xattr= needs name:size");
                s.file.attributes.push_back({xattrs[x].substr(0, colon), Content::pattern(asize, defaultSeed + 17 * (x + 1))});
            }
            m.steps_.push_back(std::move(s));
        }
    }
    if (!haveVolume)
        return Status::failure("the manifest has no volume statement");
    *out = std::move(m);
    return Status::success();
}

Status Manifest::apply(VolumeBuilder& builder) const
{
    if (!builder.valid())
        return builder.valid();
    for (const Step& s : steps_) {
        Status st;
        switch (s.kind) {
        case Step::Folder: st = builder.addFolder(s.path); break;
        case Step::File: st = builder.addFile(s.path, s.data, s.file); break;
        case Step::Free: st = builder.leaveFree(s.blocks); break;
        case Step::At: st = builder.moveAllocationTo(s.blocks); break;
        }
        if (!st)
            return Status::failure("line " + std::to_string(s.line) + ": " + st.message());
    }
    return Status::success();
}

std::string sha256Of(const Content& content)
{
    Sha256 sha;
    std::vector<std::byte> buffer(1 << 20);
    for (std::uint64_t at = 0; at < content.size(); at += buffer.size()) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), content.size() - at));
        content.read(at, std::span<std::byte>(buffer.data(), n));
        sha.update(std::span<const std::byte>(buffer.data(), n));
    }
    return sha.hex();
}

namespace {

std::string extentsText(const std::vector<BlockRun>& runs)
{
    if (runs.empty())
        return "-";
    std::string s;
    for (const BlockRun& r : runs) {
        if (!s.empty())
            s += ",";
        s += std::to_string(r.start) + "+" + std::to_string(r.count);
    }
    return s;
}

} // namespace

std::string report(const VolumeBuilder& builder, bool all)
{
    std::ostringstream out;
    const VolumeGeometry& g = builder.geometry();
    out << "volume " << g.blockSize << " " << g.totalBlocks << " " << builder.writtenFreeBlocks() << " "
        << g.volumeOffset << " " << builder.options().name << "\n";
    for (const BuiltItem& item : builder.items()) {
        if (item.cnid == 2 || (item.system && !all))
            continue;
        if (item.folder) {
            out << "folder " << item.cnid << " " << item.path << "\n";
            continue;
        }
        out << "file " << item.cnid << " " << item.dataSize << " " << sha256Of(item.data) << " "
            << extentsText(item.dataExtents) << " " << item.path << "\n";
        if (item.resourceSize)
            out << "rsrc " << item.cnid << " " << item.resourceSize << " " << sha256Of(item.resource) << " "
                << extentsText(item.resourceExtents) << " " << item.path << "\n";
    }
    return out.str();
}

} // namespace korvane::testing

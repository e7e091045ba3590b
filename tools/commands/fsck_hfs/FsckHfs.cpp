/*
 * Parses the command line, then checks or repairs a volume, or only reads its unmount mark,
 * sending output line by line to the caller's sink. The run that takes options alone refuses a
 * mounted device if it would write, opens the device and hands it to the other run, which does the
 * work. Unless it only checks, that one first replays the journal; a check then collects findings,
 * and these steer a repair on a staged layer over the device. The layer is applied only after a
 * second printed check and a comparison with the first.
 */
#include "FsckHfs.h"

#include "device/DeviceResolver.h"
#include "device/MountTable.h"
#include "device/StagedDevice.h"
#include "hfsplus/CheckFindings.h"
#include "hfsplus/JournalReplay.h"
#include "hfsplus/VolumeCheck.h"
#include "hfsplus/VolumeCommit.h"
#include "hfsplus/VolumeRepair.h"

namespace korvane::commands {

using hfsplus::Found;
using hfsplus::VolumeCheck;

namespace {

// Prints messages in the plain or the -g form.
class Printer {
public:
    Printer(bool machine, const FsckHfs::LineSink& sink) : machine_(machine), sink_(sink) {}

    void setVolumeName(const std::string& name) { volume_ = name; }

    // A message of the checker; %@ names the volume.
    void status(const std::string& message)
    {
        // Looked up once for both forms: -g leaves the placeholder in the message and adds the
        // name as a second field, while plain text puts the name in its place.
        const bool named = message.find("%@") != std::string::npos;
        if (machine_) {
            sink_("(S \"" + message + "\"" + (named ? " \"" + hfsplus::printableName(volume_) + "\"" : "") + ")");
            return;
        }
        std::string text = message;
        if (named)
            text.replace(text.find("%@"), 2, hfsplus::printableName(volume_));
        sink_("** " + text);
    }
    void progress(int percent)
    {
        // Repeated values are dropped: 41, 41, 42 gives two lines. Starting from -1 lets a first 0
        // through, and plain output shows no progress.
        if (machine_ && percent != lastPercent_)
            sink_("(" + std::to_string(percent) + " %)");
        lastPercent_ = percent;
    }
    void finding(const Found& f)
    {
        if (machine_) {
            // Numbers are filled in but %s stays, so the name from the disk travels in its own
            // field.
            const std::string message = hfsplus::messageWithNumbers(f);
            const bool named = message.find("%s") != std::string::npos;
            sink_("(S \"" + message + "\"" + (named ? " \"" + hfsplus::printableName(f.name) + "\"" : "") + ")");
            if (!f.where.empty())
                sink_("(E \"" + message + "\" \"" + hfsplus::printableName(f.where) + "\")");
            return;
        }
        sink_("   " + hfsplus::messageFilledIn(f, volume_) +
              (f.where.empty() ? "" : " (" + hfsplus::printableName(f.where) + ")"));
    }
    // A message and, for people, why.
    void error(const std::string& message, const std::string& detail)
    {
        // Goes through status so that %@ is treated alike everywhere; the detail may quote names
        // from the disk and is therefore made printable too.
        status(message);
        if (machine_)
            sink_("(E \"" + message + "\" \"" + hfsplus::printableName(detail) + "\")");
        else
            sink_("   " + hfsplus::printableName(detail));
    }

private:
    bool machine_;
    // Held by reference, so the sink must outlive the printer.
    const FsckHfs::LineSink& sink_;
    std::string volume_;
    int lastPercent_ = -1;
};

// One check, printed or silent.
Status check(device::Device& /*device: the check reads through out*/, Printer* printer, VolumeCheck* out)
{
    // Without a printer the callbacks stay unset, which is what makes a check silent.
    hfsplus::CheckEvents events;
    if (printer) {
        events.status = [printer](const std::string& m) { printer->status(m); };
        events.progress = [printer](int p) { printer->progress(p); };
        events.found = [printer](const Found& f) { printer->finding(f); };
    }
    // A failure means the check could not be completed. Damage found is no failure: it is kept in
    // out, where callers ask clean() and findings().
    Status s = out->run(events);
    if (s && printer)
        printer->setVolumeName(out->volumeName());
    return s;
}

bool journalWaits(const VolumeCheck& c)
{
    for (const Found& f : c.findings())
        if (f.code == hfsplus::Finding::JournalNeedsReplay)
            return true;
    return false;
}

} // namespace

std::string FsckHfs::usage()
{
    return "usage: fsck_hfs [-n | -y | -r | -p] [-f] [-g] [-q] DEVICE";
}

// Fills out only on success. Letters may be grouped, so -yg equals -y -g. Options must precede the
// device: in "disk.img -f" the -f counts as a second device and is refused, and a lone "-" is
// taken as a device name.
Status FsckHfs::parse(const std::vector<std::string>& args, FsckHfsOptions* out)
{
    FsckHfsOptions o;
    // Counts mode letters, not distinct modes, so a repeated -y is refused as well.
    int modes = 0;
    for (const std::string& a : args) {
        if (a.size() >= 2 && a[0] == '-' && o.device.empty()) {
            for (std::size_t i = 1; i < a.size(); ++i) {
                switch (a[i]) {
                case 'n': o.mode = FsckHfsOptions::Mode::Check; ++modes; break;
                case 'y': o.mode = FsckHfsOptions::Mode::Repair; ++modes; break;
                case 'r': o.mode = FsckHfsOptions::Mode::Rebuild; ++modes; break;
                case 'p': o.mode = FsckHfsOptions::Mode::Preen; ++modes; break;
                case 'f': o.force = true; break;
                case 'g': o.machine = true; break;
                case 'q': o.quick = true; break;
                default: return Status::failure("unknown option -" + std::string(1, a[i]) + "\n" + usage());
                }
            }
            continue;
        }
        if (!o.device.empty())
            return Status::failure("one device only\n" + usage());
        o.device = a;
    }
    if (modes > 1)
        return Status::failure("-n, -y, -r and -p exclude one another\n" + usage());
    if (o.device.empty())
        return Status::failure("no device given\n" + usage());
    *out = o;
    return Status::success();
}

int FsckHfs::run(const FsckHfsOptions& options, const LineSink& sink)
{
    // -q outranks the mode: with -q -y the device is opened read-only and the mount test is
    // skipped.
    const bool writes = !options.quick && options.mode != FsckHfsOptions::Mode::Check;
    Printer printer(options.machine, sink);
    if (writes) {
        // Asked before the device is opened for writing, so a mounted volume is never opened that
        // way. The status is 1, whereas a device that cannot be opened gives 8.
        if (Status s = device::MountTable::refuseMounted(options.device, device::SystemDisks()); !s) {
            printer.error("Cannot repair volume when it is mounted with write access.", s.message());
            return kNeedsRepair;
        }
    }
    Status opened;
    auto device = device::openDevice(options.device, writes ? device::Access::ReadWrite : device::Access::ReadOnly,
                                     &opened);
    if (!device) {
        printer.error("Volume check failed.", opened.message());
        return kCheckFailed;
    }
    return run(options, *device, sink);
}

int FsckHfs::run(const FsckHfsOptions& options, device::Device& device, const LineSink& sink)
{
    using Mode = FsckHfsOptions::Mode;
    Printer printer(options.machine, sink);

    // Reads no more than opening the volume needs and returns before the journal or the trees are
    // touched.
    if (options.quick) {
        hfsplus::VolumeReader volume;
        if (Status s = hfsplus::VolumeReader::open(device, &volume); !s) {
            printer.error("Volume check failed.", s.message());
            return kCheckFailed;
        }
        const bool clean = (volume.header().attributes.get() & hfsplus::kHFSVolumeUnmountedMask) != 0;
        printer.status(clean ? "The volume was unmounted cleanly." : "The volume was not unmounted cleanly.");
        return clean ? kClean : kDirty;
    }

    if (options.mode != Mode::Check) {
        // Transactions still in the journal are the volume's last changes:
        // they are written to it before it is checked, or the repair stops.
        hfsplus::JournalReplayResult replay;
        // The replay writes to the device itself, not to the staged layer made later, so it stays
        // on the disk even when the repair is given up afterwards.
        if (Status s = hfsplus::replayPendingJournal(device, &replay); !s) {
            printer.error("The volume %@ could not be repaired.", s.message());
            return kNeedsRepair;
        }
        if (replay.replayed)
            printer.status("The journal was replayed.");
    }

    if (options.mode == Mode::Preen && !options.force) {
        hfsplus::VolumeReader volume;
        // A volume that cannot be opened here is not reported yet; it falls through to the full
        // check, which gives the error and its status.
        if (hfsplus::VolumeReader::open(device, &volume) &&
            (volume.header().attributes.get() & hfsplus::kHFSVolumeUnmountedMask)) {
            printer.status("The volume %@ appears to be OK.");
            return kClean;
        }
    }

    VolumeCheck first(device);
    // Only this first check can end in status 8; once a repair is under way, a check that fails
    // means the volume could not be repaired.
    if (Status s = check(device, &printer, &first); !s) {
        printer.error("Volume check failed.", s.message());
        return kCheckFailed;
    }
    const bool rebuild = options.mode == Mode::Rebuild;
    // Written straight to the device, as no repair follows that could need undoing. On success
    // control goes on to the next test, which reports the volume as OK. A rebuild skips this
    // because it rewrites the volume anyway.
    if (options.mode != Mode::Check && first.clean() && !rebuild && !first.cleanlyUnmounted()) {
        // Sound, but not marked so: the mark is all there is to mend.
        if (Status s = hfsplus::commitVolumeHeader(device, first.volume().site(), first.volume().header()); !s) {
            printer.error("The volume %@ could not be repaired.", s.message());
            return kNeedsRepair;
        }
    }
    // Check mode always ends here, and so does a clean volume in the other modes, except that
    // Rebuild goes on with nothing wrong. Below this point writing is allowed.
    if (options.mode == Mode::Check || (first.clean() && !rebuild)) {
        printer.status(first.clean() ? "The volume %@ appears to be OK." : "The volume %@ needs to be repaired.");
        return first.clean() ? kClean : kNeedsRepair;
    }
    if (journalWaits(first)) {
        // Writing beside a journal that still holds transactions would be
        // undone, or worse, when the journal is replayed.
        printer.error("The volume %@ could not be repaired.", "the journal must be replayed before the volume is repaired");
        return kNeedsRepair;
    }

    if (first.recordsLost()) {
        // What the records not read own is not known: any tree rewritten,
        // record removed or block freed could lose a file.
        printer.error("The volume %@ could not be repaired.",
                      "records of its B-trees could not be read, and a repair would lose them");
        return kNeedsRepair;
    }

    if (rebuild)
        printer.status("Rebuilding Catalog B-tree.");
    printer.status("Repairing volume.");
    // The repair is made on staged writes and judged there: only a repair
    // after which the volume checks clean, with every file and folder it
    // had, reaches the disk; any other leaves the disk as it was.
    device::StagedDevice staged(device);
    // A repair can bring to light what it covered (a record of an unknown
    // type removed leaves its thread alone): up to three passes, each on
    // a fresh silent check.
    std::unique_ptr<VolumeCheck> basis;
    // Points at the check whose findings the next pass repairs: first to begin with, then whatever
    // basis owns.
    const VolumeCheck* current = &first;
    for (int pass = 0; pass < 3; ++pass) {
        // The catalog is rebuilt in the first pass only; later passes mend what is left. Returning
        // on failure drops the staged writes unapplied.
        Status repaired = hfsplus::VolumeRepair::run(staged, *current, rebuild && pass == 0);
        if (!repaired) {
            printer.error("The volume %@ could not be repaired.", repaired.message());
            return kNeedsRepair;
        }
        auto next = std::make_unique<VolumeCheck>(staged);
        // Not reported here: the loop ends and the printed recheck below gives the verdict.
        if (Status s = check(staged, nullptr, next.get()); !s)
            break;
        // This destroys the previous pass's check, to which current may still point, so current
        // has to be moved on at once.
        basis = std::move(next);
        current = basis.get();
        // Another pass is worth making only if something is left that can be repaired and all
        // records were read. Leaving the loop, early or after three passes, says nothing of
        // success.
        if (current->clean() || !current->repairable() || current->recordsLost())
            break;
    }

    printer.status("Rechecking volume.");
    VolumeCheck last(staged);
    if (Status s = check(staged, &printer, &last); !s) {
        printer.error("The volume %@ could not be repaired.", s.message());
        return kNeedsRepair;
    }
    // The recheck has already printed its findings, so no detail is added.
    if (!last.clean()) {
        printer.status("The volume %@ could not be repaired.");
        return kNeedsRepair;
    }
    // A volume can check clean because a repair dropped a damaged file, so its items are compared
    // with those of the check made before the repair.
    if (Status s = last.holdsEveryItemOf(first); !s) {
        printer.error("The volume %@ could not be repaired.", s.message());
        return kNeedsRepair;
    }
    // The staged repair reaches the device here and nowhere earlier, so a new test of the result
    // belongs above this line.
    if (Status s = staged.apply(); !s) {
        printer.error("The volume %@ could not be repaired.", s.message());
        return kNeedsRepair;
    }
    printer.status("The volume %@ was repaired successfully.");
    return kClean;
}

} // namespace korvane::commands

// Reading the map: the map tool of the scheme, the type vocabulary both
// ways, the order of the entries, the title; and the pieces every chain's
// command lines are built from.

#include "repartition/gDriveRepartitionWindow.h"

#include "core/gOstrelleGlobals.h"
#include "core/gOstrelleLanguageStrings.h"
#include "platform/MountQueries.h"
#include "platform/Platform.h"
#include "repartition/gChainMarkers.h"
#include "repartition/gRepartitionLanguageStrings.h"
#include "shell/mount/gDriveMountCommands.h"
#include "shell/mount/gDriveMountShells.h"
#include "windowkit/Global_Dialog.h"
#include "windowkit/gBrandingGeneric.h"
#include "windowkit/gResources.h"

#include <QRegularExpression>

#include <cmath>

namespace S = gOstrelleLanguageStrings;
namespace R = gRepartitionLanguageStrings;

namespace {

// Compares whole strings without regard to case, so a type that only begins like a known one does
// not match.
bool Is(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// Needs the exact scheme name, while Setup_Title is content with "GUID" anywhere in it.
bool IsGuid(const QString& kind) { return Is(kind, "GUID_partition_scheme"); }
bool IsApple(const QString& kind) { return Is(kind, "Apple_partition_scheme"); }

}  // namespace

// A kind without "GUID" in it, an empty one included, gets the other title. The title follows
// Device_Kind only when this is called, so code that changes the scheme calls it again.
void gDriveRepartitionWindow::Setup_Title()
{
    setWindowTitle(Device_Kind.contains(QLatin1String("GUID"), Qt::CaseInsensitive) ? S::kCaption_GUIDFormat()
                                                                                      : S::kCaption_PDiskFormat());
}

// Under a scheme other than these two the result is empty. Chain_ToolLine then builds no line, so
// Setup_GetPartitionMap starts nothing and Chain_Start refuses the chain.
QString gDriveRepartitionWindow::Setup_GetPartitionCommand() const
{
    if (IsGuid(Device_Kind))
        return QStringLiteral("Tablewright");
    if (IsApple(Device_Kind))
        return QStringLiteral("Mapwright");
    return QString();
}

// Gives the caption kept in List_Type, which the edits compare against. Several types can share
// one caption, so the way back is not exact: Apple_HFSX becomes the Apple HFS caption, for which
// TranslateFromStandard gives Apple_HFS. The raw type stays in List_TypeString.
QString gDriveRepartitionWindow::TranslateToStandard(const QString& type)
{
    if (Is(type, "GPT_Part-48465300-0000-11AA-AA11-00306543ECAC") || Is(type, "Apple_HFS") || Is(type, "Apple_HFSX"))
        return S::kCaption_AppleHFS();
    // This GUID differs from the one above only in its last group, EC1C against ECAC.
    if (Is(type, "GPT_Part-48465300-0000-11AA-AA11-00306543EC1C") || Is(type, "Hidden_HFS"))
        return S::kCaption_Hidden();
    if (Is(type, "GPT_Part-EBD0A0A2-B9E5-4433-87C0-68B6B72699C7")) {
        if (!Flag_WarnedAboutWindows) {
            // Set before the dialog opens, so a second such entry in the listing does not warn
            // again. The dialog runs a nested event loop, during which
            // gAuthenticatedShell1_GotLine holds back further lines.
            Flag_WarnedAboutWindows = true;
            Global_Dialog(iconaction(), iconactionmask(), S::kText_WindowsRepartitionWarning(), false, myurl, this);
        }
        return S::kCaption_MSDOS();
    }
    if (Is(type, "GPT_Part-55465300-0000-11AA-AA11-00306543ECAC") || Is(type, "Apple_UFS"))
        return S::kCaption_AppleUFS();
    // An entry without a type counts as free space too, so a resize may grow into it.
    if (Is(type, "Apple_Free") || type.isEmpty())
        return S::kCaption_FreeSpace();
    if (Is(type, "Apple_Boot"))
        return S::kCaption_System();
    if (Is(type, "GPT_Part-C12A7328-F81F-11D2-BA4B-00A0C93EC93B"))
        return S::kCaption_EFISystemPartition();
    // An unknown type gets an empty caption but still becomes an entry; a rebuild then names it by
    // its raw type among those that would be lost.
    return QString();
}

// Answers for the scheme in Device_Kind at the time of the call. Function_ResetMap relies on this:
// it sets Device_Kind to the new scheme while it builds the creates, then puts the old one back.
// Empty means that the scheme has no word here for the caption.
QString gDriveRepartitionWindow::TranslateFromStandard(const QString& caption) const
{
    auto same = [&](const QString& text) { return caption.compare(text, Qt::CaseInsensitive) == 0; };
    if (IsGuid(Device_Kind)) {
        if (same(S::kCaption_AppleHFS()))
            return QStringLiteral("hfs");
        if (same(S::kCaption_MSDOS()))
            return QStringLiteral("windows");
        if (same(S::kCaption_AppleUFS()))
            return QStringLiteral("ufs");
        if (same(S::kCaption_Hidden()))
            return QStringLiteral("hide");
        // Free space ends here as well: only the Apple scheme has a word for it, "Apple_Free",
        // which the rebuild leaves out by name.
        return QString();
    }
    if (IsApple(Device_Kind)) {
        if (same(S::kCaption_AppleHFS()))
            return QStringLiteral("Apple_HFS");
        if (same(S::kCaption_AppleUFS()))
            return QStringLiteral("Apple_UFS");
        if (same(S::kCaption_FreeSpace()))
            return QStringLiteral("Apple_Free");
        if (same(S::kCaption_Hidden()))
            return QStringLiteral("Hidden_HFS");
    }
    return QString();
}

// Orders the entries by start, since a resize takes the entry at i + 1 for the one that follows on
// the disk. Starts 40, 10, 20 become 10, 40, 20 in the first pass and 10, 20, 40 in the second.
void gDriveRepartitionWindow::Sort_Arrays()
{
    try {
        const int n = static_cast<int>(List_Base.size());
        for (int i = 0; i < n - 1; ++i) {
            for (int j = i; j < n; ++j) {
                if (List_Base.at(j) < List_Base.at(i)) {
                    // One position means one entry across all six lists, so they are swapped
                    // together; a list left out would pair a start with another entry's number or
                    // name.
                    List_Index.swapItemsAt(i, j);
                    List_Base.swapItemsAt(i, j);
                    List_Length.swapItemsAt(i, j);
                    List_Name.swapItemsAt(i, j);
                    List_Type.swapItemsAt(i, j);
                    List_TypeString.swapItemsAt(i, j);
                }
            }
        }
    } catch (...) {
        Global_DoNothing();
    }
}

// Clearing mapRead_ with the lists makes Chain_Begin refuse edits until a whole listing has been
// read.
void gDriveRepartitionWindow::EmptyLists()
{
    List_Base.clear();
    List_Index.clear();
    List_Length.clear();
    List_Name.clear();
    List_Type.clear();
    List_TypeString.clear();
    mapRead_ = false;
}

// Only starts the read. HandleLine fills the lists as the tool's lines arrive, and
// gAuthenticatedShell1_Done judges the result once the bash has ended. After an early return the
// lists stay empty and the map counts as unread.
void gDriveRepartitionWindow::Setup_GetPartitionMap()
{
    try {
        EmptyLists();
        listingOpen_ = false;
        Setup_GraphicsPositions();
        if (!services().unmount || !services().unmount(Device_Name, this)) {
            Global_Dialog(gBrandingGeneric::gActionButton(), gBrandingGeneric::gActionButtonMask(),
                          S::kText_UnableToUnmount(), false, myurl, this);
            return;
        }
        // Every map-tool run starts from empty queues: nothing left from a
        // run that ended early is ever answered to this one.
        List_Commands.clear();
        List_PCommands.clear();
        // No marker is asked for: the end of a read is known from mapReading_ and mapRead_, not
        // from an echo.
        const QString line = Chain_ToolLine(QString());
        if (line.isEmpty())
            return;
        List_Commands << line;
        // One command is sent per prompt. The closing "q" is required, because a map tool that
        // ends before it was sent counts as a failed run.
        List_PCommands << QStringLiteral("p 0 0 0 0") << QStringLiteral("q 0 0 0 0");
        // Set before the bash starts, so that its end is taken for the end of a read.
        mapReading_ = true;
        StartBash();
    } catch (...) {
        Global_DoNothing();
    }
}

// ----------------------------------------------------------- chain pieces

QString gDriveRepartitionWindow::Chain_Number(double value)
{
    // NaN, infinity, zero and negative values all become "0". The rest go through an integer,
    // because QString::number on a double would write a large count with an exponent; 1000.9 gives
    // "1000".
    if (!std::isfinite(value) || value <= 0)
        return QStringLiteral("0");
    // Whole blocks, the fraction dropped: a size or an end never reaches past
    // what the value counts.
    return QString::number(static_cast<qint64>(std::floor(value)));
}

// Device "disk1" and number 3 give "disk1s3". Callers take an empty result as a reason to stop.
QString gDriveRepartitionWindow::Chain_VolumeName(qint64 partitionNumber) const
{
    const QString name = Device_Name + QLatin1Char('s') + QString::number(partitionNumber);
    return partitionNumber > 0 && gDriveMountCommands::IsDeviceName(name) ? name : QString();
}

namespace {

// Only the chains' own markers are echoed.
bool IsMarker(const QString& marker)
{
    return gChainMarkers::IsMarker(marker.toLatin1());
}

bool IsArgumentText(const QString& text)
{
    // The text goes into a shell line unquoted, hence the short list of characters. "#" is among
    // them because a grow's held line carries "s#" until FollowUp_Expand puts in the entry number.
    // \z is used since $ would also match before a final line feed.
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9/._ #-]*\\z"));
    return pattern.match(text).hasMatch();
}

}  // namespace

// gAuthenticatedShell1_ReadyToStart recognises a map-tool run by the folder prefix, the tool's
// name and the space after it, so both places must change together.
QString gDriveRepartitionWindow::Chain_ToolLine(const QString& marker) const
{
    const QString tool = Setup_GetPartitionCommand();
    if (tool.isEmpty() || !gDriveMountCommands::IsDeviceName(Device_Name) || !gDriveMountCommands::IsWholeDisk(Device_Name)
        || (!marker.isEmpty() && !IsMarker(marker)))
        return QString();
    // The marker follows only a run that ended with its map written.
    return gSudo + platform::SupportFolderShellPrefix() + tool + QStringLiteral(" /dev/r") + Device_Name
        + (marker.isEmpty() ? QString() : QStringLiteral(" && echo ") + marker) + gSudoKill;
}

// The marker follows ";", so it is echoed even when the program failed. It proves only that the
// program ended; a resize therefore also checks the engine's "Resize,0,<sectors>" line.
QString gDriveRepartitionWindow::Chain_ProgramLine(const QString& program, const QString& arguments,
                                                   const QString& marker) const
{
    static const QRegularExpression name(QStringLiteral("\\A[A-Za-z][A-Za-z0-9_]*\\z"));
    if (!name.match(program).hasMatch() || !IsArgumentText(arguments) || (!marker.isEmpty() && !IsMarker(marker)))
        return QString();
    return gSudo + platform::SupportFolderShellPrefix() + program + QLatin1Char(' ') + arguments
        + (marker.isEmpty() ? QString() : QStringLiteral(" ; echo ") + marker) + gSudoKill;
}

QString gDriveRepartitionWindow::Chain_UnmountLine() const
{
    platform::MountQueries& queries = platform::TheMountQueries();
    const gDriveCommandWords words = gDriveMountShells::Words(queries.words());
    if (words.disktool.isEmpty())
        return QString();
    const bool arbitration = queries.arbitrationPid() != 0;
    // The mounted nodes are looked up only without arbitration and when the command words call for
    // them; otherwise the list is empty.
    const QStringList nodes =
        !arbitration && words.kernelNodes ? gDriveMountShells::MountedNodes(queries, Device_Name) : QStringList();
    QString line = gDriveMountCommands::UnmountLine(Device_Name, arbitration,
                                                    arbitration ? queries.sliceListing(Device_Name) : QString(), gSudo,
                                                    gSudoKill, words, nodes);
    // Every line of a chain ends its own bash; the plain umount form has no
    // ending of its own.
    if (!line.isEmpty() && !line.endsWith(gSudoKill))
        line += gSudoKill;
    // An empty line is returned without the ending, since the ending alone would pass the callers'
    // isEmpty tests as a command.
    return line;
}

QString gDriveRepartitionWindow::Chain_Delete(int entry) const
{
    if (!ValidEntry(entry))
        return QString();
    // The tool wants the entry's own number, not its row, and sorting can make them differ: row 0
    // holding number 2 gives "d 2 0 0 0".
    return QStringLiteral("d ") + QString::number(List_Index.at(entry)) + QStringLiteral(" 0 0 0");
}

// Start 40, length 1000, name "Partition" and type "hfs" give "C 40 1000 Partition hfs".
QString gDriveRepartitionWindow::Chain_Create(double start, double length, const QString& name,
                                              const QString& typeArgument) const
{
    return QStringLiteral("C ") + Chain_Number(start) + QLatin1Char(' ') + Chain_Number(length) + QLatin1Char(' ')
        + Chain_NameWord(name) + QLatin1Char(' ') + typeArgument;
}

QString gDriveRepartitionWindow::Chain_NameWord(const QString& name)
{
    // A plain word stays as it is; anything else goes in the tools' quoted
    // form, so that the name is one argument whatever it holds. A character
    // that could act on the terminal line (a control character, a line or
    // paragraph separator) never reaches the tool: it becomes "_", as the
    // tools print such characters themselves.
    static const QRegularExpression plain(QStringLiteral("\\A[A-Za-z0-9._+-]+\\z"));
    // The pattern needs at least one character, so an empty name falls through and becomes a pair
    // of quotes, keeping its place among the arguments.
    if (plain.match(name).hasMatch())
        return name;
    QString word = QStringLiteral("\"");
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || (u >= 0x80 && u <= 0x9F) || u == 0x2028 || u == 0x2029) {
            word += u'_';
            continue;
        }
        // Quotes and backslashes are escaped so that they cannot end the quoted word early: a"b
        // becomes "a\"b".
        if (c == u'"' || c == u'\\')
            word += u'\\';
        word += c;
    }
    return word + u'"';
}

QString gDriveRepartitionWindow::Chain_EntryName(int entry, const QString& otherwise) const
{
    return ValidEntry(entry) && !List_Name.at(entry).isEmpty() ? List_Name.at(entry) : otherwise;
}

// Checks all six lists, as the callers read several of them at the same index. It also turns away
// the -1 that FirstEntryAt returns when nothing is found.
bool gDriveRepartitionWindow::ValidEntry(int index) const
{
    return index >= 0 && index < List_Type.size() && index < List_Base.size() && index < List_Length.size()
        && index < List_Index.size() && index < List_Name.size() && index < List_TypeString.size();
}

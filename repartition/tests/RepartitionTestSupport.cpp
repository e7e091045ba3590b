/*
 * Drives the repartition window without root or a real disk. MakeDisk() puts a map on a disk in
 * memory through MapSession, OpenWindow() announces that disk as disk7 to the fake drive queries
 * and opens the window on it, and the replaced shell service hands the same disk to the shell that
 * the window works through. Tests then read the result with DiskBytes(), the counters and the
 * dialog log. MakeDisk() has to come before OpenWindow(), as the shell takes the disk when it is
 * created.
 */
#include "repartition/tests/RepartitionTestSupport.h"

#include "core/gOstrelleGlobals.h"
#include "partmap/MapSession.h"
#include "platform/Platform.h"
#include "windowkit/Global_Dialog.h"
#include "windowkit/gDialogWindow.h"

#include <QApplication>
#include <QTest>

using korvane::partmap::MapSession;
using korvane::partmap::Scheme;

void RepartitionBench::SetUp()
{
    Global_SetCommandPrefixes(false);
    platform::testing::SetSupportFolder(QStringLiteral("/opt/korvane tools/"));
    drives = std::make_shared<FakeDriveQueries>();
    guard = std::make_unique<FakeDriveQueriesGuard>(drives);
    saved = gDriveRepartitionWindow::services();
    auto& s = gDriveRepartitionWindow::services();
    s.unmount = [this](const QString&, QWidget*) {
        ++unmounts;
        return unmountSucceeds;
    };
    s.mount = [this](const QString&, QWidget*) { ++mounts; };
    s.check = nullptr;
    // The bench keeps only a plain pointer to the latest shell, which is created with the window's
    // parent object; it must not be used once that is gone.
    s.shell = [this](QObject* parent) -> gPrivilegedShell* {
        shell = new gMapToolShell(parent);
        shell->disk = disk;
        return shell;
    };
    gDialogTesting::SetDialogObserver([this](gDialogWindow* dialog) {
        const QString message = dialog->StaticText1->text();
        dialogs << message;
        const bool ok = answer ? answer(message) : true;
        dialog->buttons[ok || !dialog->cancancel ? 0 : 1]->DoAction();
    });
}

void RepartitionBench::TearDown()
{
    // A test may not have opened a window, or may have closed it already.
    if (window) {
        window->Timer5.stop();
        window.reset();
    }
    gDialogTesting::SetDialogObserver(nullptr);
    gDriveRepartitionWindow::services() = saved;
    guard.reset();
    platform::testing::SetSupportFolder(std::nullopt);
}

void RepartitionBench::MakeDisk(const char* scheme, std::uint32_t blockSize, std::uint64_t bytes,
                                const std::vector<std::string>& commands)
{
    disk = std::make_shared<korvane::device::MemoryDevice>(bytes, blockSize);
    korvane::Status why;
    auto session = MapSession::open(*disk, std::string(scheme) == "GUID_partition_scheme" ? Scheme::Gpt : Scheme::Apple, &why);
    ASSERT_TRUE(session) << why.message();
    std::vector<std::string> out;
    for (const std::string& c : commands)
        session->handle(c, out);
    // The quit command ends the session, after which written() tells whether the map reached the
    // disk. Without commands an unwritten disk is accepted, which leaves it blank.
    session->handle("q 0 0 0 0", out);
    for (const std::string& l : out)
        ASSERT_NE(l.rfind("Mapsmith,Error,", 0), 0u) << l;
    ASSERT_TRUE(session->written() || commands.empty());
}

void RepartitionBench::OpenWindow(const QString& content, std::uint32_t blockSize, double bytes)
{
    drives->AddMedium(QStringLiteral("disk7"), bytes, content);
    // The first field of the record just added holds the block size, which must agree with the one
    // given to MakeDisk().
    drives->records.last()[0].second = QString::number(blockSize);
    window = std::make_unique<gDriveRepartitionWindow>();
    for (QTimer* t : {&window->timer1, &window->Timer2, &window->Timer4, &window->Timer6, &window->TimerDrop})
        t->setInterval(5);
    if (window->Open(QStringLiteral("disk7"))) {
        window->show();
        WaitIdle();
    }
}

bool RepartitionBench::WaitIdle(int ms)
{
    // A window that is gone also counts as idle.
    return QTest::qWaitFor([this] { return !window || window->CloseRefusal().isEmpty(); }, ms);
}

// Selects the first entry with this type caption and returns its row. If there is none, the test
// is marked as failed and -1 comes back.
int RepartitionBench::SelectCaption(const QString& caption)
{
    for (int i = 0; i < window->List_Type.size(); ++i)
        if (window->List_Type.at(i) == caption) {
            window->Setup_SelectRow(i);
            return i;
        }
    ADD_FAILURE() << "no entry " << caption.toStdString();
    return -1;
}

// A copy of the whole disk, for comparing before and after an action.
std::vector<std::byte> RepartitionBench::DiskBytes() const
{
    std::vector<std::byte> bytes(disk->size());
    EXPECT_TRUE(disk->read(0, bytes).ok());
    return bytes;
}

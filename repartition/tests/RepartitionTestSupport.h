#pragma once
// The repartition window's test bench: a made-up machine (FakeDriveQueries)
// with one whole disk, disk7, whose map lives in memory and is read and
// written by the real map sessions through gMapToolShell; the unmount and
// mount steps counted instead of run; every message dialog recorded and
// answered (OK unless the test says otherwise); the follow-up timers short.

#include "drives/tests/FakeDriveQueries.h"
#include "repartition/gDriveRepartitionWindow.h"
#include "repartition/tests/gMapToolShell.h"

#include "device/Device.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class gDialogWindow;

class RepartitionBench : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A disk of that size and block size whose map is made by the map
    // session commands given ("C 40 1000 Data hfs", ...; "q" is added).
    void MakeDisk(const char* scheme, std::uint32_t blockSize, std::uint64_t bytes,
                  const std::vector<std::string>& commands);
    // Registers disk7 with that content and opens the window on it (not
    // modally); waits until the first read has ended.
    void OpenWindow(const QString& content, std::uint32_t blockSize, double bytes);
    // Waits until no chain, bash or follow-up is under way.
    bool WaitIdle(int ms = 10000);
    // Selects the first entry whose caption is that one; its index.
    int SelectCaption(const QString& caption);
    // The disk's bytes, to show that nothing was written.
    std::vector<std::byte> DiskBytes() const;

    std::shared_ptr<FakeDriveQueries> drives;
    std::unique_ptr<FakeDriveQueriesGuard> guard;
    std::shared_ptr<korvane::device::Device> disk;
    gMapToolShell* shell = nullptr;
    std::unique_ptr<gDriveRepartitionWindow> window;
    QStringList dialogs;                          // every message shown
    std::function<bool(const QString& message)> answer;  // true: OK
    bool unmountSucceeds = true;
    int unmounts = 0;
    int mounts = 0;
    gDriveRepartitionWindow::Services saved;
};

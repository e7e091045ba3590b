// How long the drive list takes on a machine with 16 attached disks, and
// whether the window stays responsive meanwhile. Needs root (loop devices).
//
//   drive_list_benchmark [disks]     (default 16)
//
// Prints: the discovery phases alone, a whole build as the main window runs
// it (start to Complete) with the longest pause of the window's event loop
// meanwhile, the first show of the main window to its list on screen, and one
// tick of the change watcher (run on the window's thread).

#include "LoopDevice.h"
#include "TestSupport.h"

#include "core/MenuBar1.h"
#include "device/Device.h"
#include "drives/ListBox1.h"
#include "drives/Window1.h"
#include "drives/gDriveArbiter.h"
#include "drives/gDriveBuildDriveListClass.h"
#include "drives/gDriveFunctions.h"
#include "partmap/GptTable.h"
#include "platform/DriveQueries.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace {

using korvane::device::testing::LoopDevice;

bool MakeImage(const std::string& path) {
  const std::uint64_t bytes = 8 << 20;
  { std::ofstream(path, std::ios::binary | std::ios::trunc); }
  std::error_code ec;
  std::filesystem::resize_file(path, bytes, ec);
  if (ec) return false;
  korvane::Status why;
  auto disk = korvane::device::FileDevice::open(path, korvane::device::Access::ReadWrite, &why, 512);
  if (!disk) return false;
  auto map = korvane::partmap::GptTable::empty(512, bytes / 512, &why);
  return map && map->create(2048, 8192, "Bench", "hfs") && map->create(12288, 2048, "Second", "windows") &&
         map->write(*disk) && disk->flush();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  MenuBar1::Accessor();
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 16;
  std::string why;
  if (!korvane::device::testing::canUseLoopDevices(&why)) {
    std::fprintf(stderr, "drive_list_benchmark: %s\n", why.c_str());
    return 77;
  }
  korvane::device::testing::ScratchDir scratch;
  std::vector<std::unique_ptr<LoopDevice>> loops;
  for (int i = 0; i < count; ++i) {
    const std::string image = scratch / ("bench" + std::to_string(i) + ".img");
    if (!MakeImage(image)) {
      std::fprintf(stderr, "drive_list_benchmark: cannot make %s\n", image.c_str());
      return 1;
    }
    loops.push_back(std::make_unique<LoopDevice>(image));
    if (!loops.back()->ok()) {
      std::fprintf(stderr, "drive_list_benchmark: %s\n", loops.back()->error().c_str());
      return 1;
    }
  }
  std::printf("disks attached: %d (each with 2 partitions)\n", count);

  // The phases alone, on the calling thread.
  std::vector<double> phases;
  for (int run = 0; run < 5; ++run) {
    gTypeValueArray drives;
    QElapsedTimer t;
    t.start();
    gDriveBuildDriveListClass::Build(drives, gDriveBuildDriveListClass::Options{}, {});
    phases.push_back(t.nsecsElapsed() / 1e6);
  }
  std::printf("discovery phases: median %.1f ms over %zu runs\n", Median(phases), phases.size());

  // The first show of a fresh main window: from show() to the list on
  // screen (the build that the show starts, its Complete, the rows painted).
  Window1::NoDevicesHook() = [] {};
  std::vector<double> shows;
  int shownRows = 0;
  for (int run = 0; run < 5; ++run) {
    gDrives.RemoveAllItems();
    auto fresh = std::make_unique<Window1>();
    fresh->DriveArbiter->stop();
    QEventLoop loop;
    QObject::connect(fresh->gDriveBuildDriveListClass1, &gDriveBuildDriveListClass::Complete, &loop,
                     &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    QElapsedTimer t;
    t.start();
    fresh->show();
    loop.exec();
    fresh->ListBox1_->viewport()->repaint();
    shows.push_back(t.nsecsElapsed() / 1e6);
    shownRows = fresh->ListBox1_->count();
  }
  std::printf("first show to the list on screen: median %.1f ms (%.1f-%.1f); rows listed: %d\n", Median(shows),
              *std::min_element(shows.begin(), shows.end()), *std::max_element(shows.begin(), shows.end()), shownRows);

  // A whole build as the window runs it, with the event loop watched.
  Window1 window;
  window.DriveArbiter->stop();
  std::vector<double> builds, gaps;
  for (int run = 0; run < 5; ++run) {
    QEventLoop loop;
    QElapsedTimer build, beat;
    double longest = 0;
    QTimer heartbeat;
    heartbeat.setInterval(5);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
      longest = std::max(longest, beat.nsecsElapsed() / 1e6);
      beat.restart();
    });
    auto done = QObject::connect(window.gDriveBuildDriveListClass1, &gDriveBuildDriveListClass::Complete, &loop,
                                 &QEventLoop::quit);
    heartbeat.start();
    beat.start();
    build.start();
    window.gDriveBuildDriveListClass1->Run();
    loop.exec();
    builds.push_back(build.nsecsElapsed() / 1e6);
    gaps.push_back(longest);
    QObject::disconnect(done);
  }
  std::printf("build to Complete: median %.1f ms; rows listed: %d\n", Median(builds), window.ListBox1_->count());
  std::printf("longest event-loop pause during a build: median %.1f ms, worst %.1f ms (heartbeat every 5 ms)\n",
              Median(gaps), *std::max_element(gaps.begin(), gaps.end()));

  std::vector<double> ticks;
  for (int run = 0; run < 20; ++run) {
    QElapsedTimer t;
    t.start();
    platform::TheDriveQueries().deviceNodeCount();
    platform::TheDriveQueries().mountCount();
    ticks.push_back(t.nsecsElapsed() / 1e6);
  }
  std::printf("watcher tick (both counts): median %.2f ms\n", Median(ticks));
  return 0;
}

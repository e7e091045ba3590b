// Prints the folders the application finds beside its executable, so that a
// test can put this program where korvane is installed and ask it.

#include "platform/Platform.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::printf("resources=%s\ncopies=%s\n", platform::ResourcesFolder().toLocal8Bit().constData(),
              platform::ToolCopiesFolder().toLocal8Bit().constData());
  return 0;
}

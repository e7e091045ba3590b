// The process entry of Korvane.

#include "app/KorvaneWiring.h"
#include "core/KorvaneApp.h"

int main(int argc, char** argv) {
  KorvaneWiring();
  return _Main(argc, argv);
}

#include "core/KorvaneServices.h"

namespace KorvaneServices {

Hooks& hooks() {
  static Hooks h;
  return h;
}

void ResetForTesting() { hooks() = Hooks{}; }

}  // namespace KorvaneServices

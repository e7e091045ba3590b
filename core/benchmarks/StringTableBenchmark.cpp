// Reading a UI text after its first read: a stored reference, no lookup,
// no copy. Compared with building the same QString afresh.

#include "core/gOstrelleLanguageStrings.h"

#include <benchmark/benchmark.h>

static void CachedRead(benchmark::State& state) {
  (void)gOstrelleLanguageStrings::kText_PartitionWindowBlurb();
  for (auto _ : state) benchmark::DoNotOptimize(&gOstrelleLanguageStrings::kText_PartitionWindowBlurb());
}
BENCHMARK(CachedRead);

static void FreshLookup(benchmark::State& state) {
  const QString key = QStringLiteral("gOstrelleLanguageStrings.kText_PartitionWindowBlurb");
  const QString def = gOstrelleLanguageStrings::kText_PartitionWindowBlurb();
  for (auto _ : state) benchmark::DoNotOptimize(Korvane_LocalisedLookup(key, def));
}
BENCHMARK(FreshLookup);

BENCHMARK_MAIN();

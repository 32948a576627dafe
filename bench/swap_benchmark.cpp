// SwapBytePairs over a whole image against memcpy of the same number of
// bytes, in one binary, so the ratio holds on a busy machine.
#include <benchmark/benchmark.h>

#include <cstring>

#include "image/image.hpp"

namespace {

using pairswap::ImageBuffer;

void SwapImage(benchmark::State& state) {
  const auto image = pairswap::CreateImageBuffer();
  for (auto _ : state) {
    pairswap::SwapBytePairs(*image);
    benchmark::DoNotOptimize(image->data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(image->size()));
}

void CopyImage(benchmark::State& state) {
  const auto source = pairswap::CreateImageBuffer();
  const auto target = pairswap::CreateImageBuffer();
  for (auto _ : state) {
    std::memcpy(target->data(), source->data(), source->size());
    benchmark::DoNotOptimize(target->data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(source->size()));
}

BENCHMARK(CopyImage);
BENCHMARK(SwapImage);

}  // namespace

BENCHMARK_MAIN();

// Amount rounding and German money texts per second.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "fmtde/fmtde.h"
#include "money/money.h"

namespace {

// Amounts as they occur in documents: cents with representation error,
// products of prices and quantities, a few large and negative values.
std::vector<double> amounts() {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> price(-5000, 50000);
  std::uniform_int_distribution<int> qty(1, 40);
  std::vector<double> v(4096);
  for (auto& x : v) x = price(rng) * qty(rng) / 7.0;
  return v;
}

void BM_RoundN(benchmark::State& state) {
  const auto v = amounts();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kh::money::RoundN(v[i++ & 4095], 2));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundN);

void BM_Money(benchmark::State& state) {
  const auto v = amounts();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kh::fmtde::Money(v[i++ & 4095]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Money);

// The same from stored text, as page models often hold amounts.
void BM_MoneyFromText(benchmark::State& state) {
  std::vector<kh::fmtde::Arg> texts;
  for (double x : amounts()) texts.emplace_back(kh::fmtde::InputNum(x, 2));
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(kh::fmtde::Money(texts[i++ & 4095]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MoneyFromText);

}  // namespace

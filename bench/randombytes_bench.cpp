// Throughput of randombytes against the kernel path it wraps and the
// sources a user might pick instead, on one thread and on many, and what a
// fill costs in heap and stack.
//
// After the benchmark rows it measures the bars side by side (see
// paired.h): on one thread, randombytes over the bare read loop at most
// 1.02 at every size, and never slower than opening, reading and closing
// the device per call (to the same 2 %); on T threads, randombytes over
// the same read loop on one shared descriptor at most 1.02 at every thread
// count. The exit status is 1 only when a bar is missed on every attempt.
//
// --quick: small sizes, two thread counts, short runs and no timing bars,
// for the test suite; it still fails when randombytes allocates.
// --bars: the footprint and the bars only, without the benchmark rows.

#include "footprint.h"
#include "noisetap.h"
#include "paired.h"
#include "sources.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace bench;

struct Plan {
  std::vector<std::size_t> sizes;        // one thread
  std::vector<std::size_t> thread_sizes; // per call, on many threads
  std::vector<unsigned> threads;
  double seconds_per_bar; // side by side, per attempt
  int thread_repetitions;
};

Plan full_plan()
{
  Plan p{{32, 4096, 65536, MiB, 16 * MiB, 256 * MiB}, {32, 4096, MiB}, {}, 2.0, 3};
  const unsigned cores = std::max(1u, static_cast<unsigned>(sysconf(_SC_NPROCESSORS_ONLN)));
  for (unsigned t = 1; t < cores; t *= 2)
    p.threads.push_back(t);
  p.threads.push_back(cores);
  return p;
}

Plan quick_plan() { return {{32, 4096}, {32, 4096}, {1, 2}, 0.0, 1}; }

// One buffer for the one-thread rows, faulted in before any timing.
unsigned char *shared_buffer(std::size_t size = 0)
{
  static std::vector<unsigned char> b(size, 1);
  return b.data();
}

void BM_fill(benchmark::State &state, Fill fill)
{
  pin_to_one_cpu();
  const auto n = static_cast<std::size_t>(state.range(0));
  unsigned char *b = shared_buffer();
  for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
    fill(b, n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Each thread fills a buffer of its own; the rate is the threads' sum.
void BM_fill_threads(benchmark::State &state, Fill fill)
{
  allow_all_cpus();
  const auto n = static_cast<std::size_t>(state.range(0));
  thread_local std::vector<unsigned char> own(MiB, 1);
  for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
    fill(own.data(), n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

double time_calls(Fill fill, std::size_t n, long calls)
{
  const auto t0 = std::chrono::steady_clock::now();
  for (long k = 0; k < calls; ++k) {
    fill(shared_buffer(), n);
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void print_footprint(bool &ok)
{
  std::printf("footprint of one fill (heap allocations in the first and a later call; stack\n"
              "below the caller in a later call, 4096 bytes):\n");
  std::printf("  %-16s %12s %12s %12s\n", "source", "first call", "later call", "stack bytes");
  std::vector<unsigned char> b(4096);
  for (const Source &s : single_thread_sources()) {
    const unsigned long first = allocations_in_call(s.fill, b.data(), b.size());
    const unsigned long later = allocations_in_call(s.fill, b.data(), b.size());
    const std::size_t stack = stack_of_call(s.fill, b.size());
    std::printf("  %-16s %12lu %12lu %12zu\n", s.name, first, later, stack);
    if (s.fill == fill_randombytes && (first != 0 || later != 0)) {
      std::printf("  randombytes allocated on the heap: it must not\n");
      ok = false;
    }
  }
  std::printf("\n");
}

void report(const char *what, const Verdict &v, bool &held)
{
  held = held && v.held;
  std::printf("%s%.3f (%.3f-%.3f)%s", what, v.ratio.median, v.ratio.q1, v.ratio.q3,
              v.attempts > 1 ? (" after " + std::to_string(v.attempts) + " attempts").c_str() : "");
}

// The bar against another path: randombytes' time over `other`'s at most
// 1.02, with both run by `on` (a Fill to the Block that runs it).
template <class On>
Verdict bar(const std::string &what, const On &on, Fill other, const Plan &plan)
{
  return judge(
      what, [&] { return paired_ratio(on(fill_randombytes), on(other), plan.seconds_per_bar); }, 1.02);
}

bool one_thread_bars(const Plan &plan)
{
  bool held = true;
  std::printf("\none thread: randombytes' time over each path's, median of alternating blocks "
              "(quartiles)\n");
  for (std::size_t n : plan.sizes) {
    auto on = [n](Fill f) { return [f, n](long calls) { return time_calls(f, n, calls); }; };
    const std::string size = std::to_string(n) + " bytes";
    const Verdict k = bar(size + ", to read_loop", on, fill_read_loop, plan);
    // "Never slower" is judged to the same resolution: at 1 MiB and up an
    // open and a close are far below the run's noise.
    const Verdict o = bar(size + ", to open_read_close", on, fill_open_read_close, plan);
    std::printf("%12zu bytes:", n);
    report("  to read_loop ", k, held);
    report("  to open_read_close ", o, held);
    std::printf("  %s\n", k.held && o.held ? "ok" : "BAR MISSED");
  }
  return held;
}

bool thread_bars(const Plan &plan)
{
  bool held = true;
  std::printf("\nT threads: randombytes' time over the read loop on one shared descriptor\n");
  for (unsigned t : plan.threads) {
    Team team(t);
    for (std::size_t n : plan.thread_sizes) {
      auto on = [&team, n](Fill f) {
        return [&team, f, n](long calls) { return team.run(f, n, calls); };
      };
      const Verdict v =
          bar(std::to_string(t) + " threads, " + std::to_string(n) + " bytes", on, fill_read_loop, plan);
      std::printf("%3u threads, %8zu bytes a call:", t, n);
      report("  ", v, held);
      std::printf("  %s\n", v.held ? "ok" : "BAR MISSED");
    }
  }
  return held;
}

} // namespace

int main(int argc, char **argv)
{
  std::vector<char *> args(argv, argv + argc);
  auto take_flag = [&args](const char *flag) {
    const auto at = std::find_if(args.begin(), args.end(),
                                 [flag](const char *a) { return std::strcmp(a, flag) == 0; });
    if (at == args.end())
      return false;
    args.erase(at);
    return true;
  };
  const bool quick = take_flag("--quick");
  const bool bars_only = take_flag("--bars");
  const Plan plan = quick ? quick_plan() : full_plan();

  std::printf("%s at start\n\n", machine_load().c_str());
  bool ok = true;
  print_footprint(ok); // first, so that "first call" is the process's first
  shared_buffer(*std::max_element(plan.sizes.begin(), plan.sizes.end()));
  randombytes(nullptr, 0); // the module's open is a one-time cost, not a per-call one
  // Size by size, so that the rows of one size run close together.
  for (std::size_t n : plan.sizes) {
    for (const Source &s : single_thread_sources()) {
      benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark(s.name, BM_fill, s.fill)
                                              ->Arg(static_cast<std::int64_t>(n))
                                              ->UseRealTime();
      // 700 ns or so a call: one run, and one iteration of the large sizes.
      if (s.fill == fill_random_device) {
        b->Repetitions(1);
        if (n >= 16 * MiB)
          b->Iterations(1);
      }
    }
  }
  for (std::size_t n : plan.thread_sizes)
    for (unsigned t : plan.threads)
      for (const Source &s : thread_sources())
        benchmark::RegisterBenchmark((std::string("threads/") + s.name).c_str(), BM_fill_threads,
                                     s.fill)
            ->Arg(static_cast<std::int64_t>(n))
            ->Threads(static_cast<int>(t))
            ->UseRealTime()
            ->Repetitions(plan.thread_repetitions);

  // Defaults, which flags given on the command line override: each row is
  // the median of five repetitions, interleaved at random with the others'.
  std::vector<std::string> defaults = {"--benchmark_repetitions=5",
                                       "--benchmark_enable_random_interleaving=true",
                                       "--benchmark_report_aggregates_only=true"};
  if (quick)
    defaults = {"--benchmark_repetitions=1", "--benchmark_min_time=0.01"};
  for (std::string &d : defaults)
    args.insert(args.begin() + 1, d.data());
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 2;
  if (!bars_only)
    benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  if (quick) {
    std::printf("\nquick run: the timing bars are not judged\n");
    return ok ? 0 : 1;
  }
  const bool one = one_thread_bars(plan);
  const bool many = thread_bars(plan);
  std::printf("\n%s at the end\n", machine_load().c_str());
  if (one && many) {
    std::printf("bars: held\n");
    return ok ? 0 : 1;
  }
  std::printf("bars: MISSED on every attempt.\n"
              "Where the quartiles straddle 1.02, the run could not resolve the bar: the machine\n"
              "was too noisy. Run again on an otherwise idle machine (no builds, no other\n"
              "benchmarks; a load average near 0 before the start), e.g. pinned with\n"
              "taskset -c 2 bench/... ; a miss whose quartiles all lie above 1.02 is a result.\n");
  return 1;
}

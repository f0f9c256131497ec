// Throughput of randombytes against the kernel path it wraps and the
// sources a user might pick instead, all filling the same buffer.
//
// After the runs it prints, for each size, the ratio of randombytes' time
// to the bare read loop's, measured side by side in this run, and
// checks the bars the module must hold: that ratio at most 1.02, and never
// slower than opening, reading and closing the device per call. The exit
// status is 1 when a bar is missed.

#include "noisetap.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h> // arc4random_buf
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#ifdef NOISETAP_BENCH_OPENSSL
#include <openssl/rand.h>
#endif

namespace {

constexpr std::size_t MiB = 1048576;
const std::vector<std::size_t> sizes = {32, 4096, 65536, MiB, 16 * MiB, 256 * MiB};
// How the bars are measured: in alternating blocks of calls, about 5 ms
// each, so that both sides of a ratio see the same state of the machine.
// Separate benchmark runs do not: on a virtual machine the same loop runs a
// third faster in some seconds than in others.
constexpr double block_seconds = 0.005;
constexpr double seconds_per_size = 2.0;

// One buffer for every row, faulted in before any timing.
unsigned char *buffer()
{
  static std::vector<unsigned char> b(256 * MiB, 1);
  return b.data();
}

// The loop randombytes runs, without its retries: the limit of this design.
void read_loop(int fd, unsigned char *x, std::size_t n)
{
  while (n > 0) {
    ssize_t r = read(fd, x, n < MiB ? n : MiB);
    if (r > 0) {
      x += r;
      n -= static_cast<std::size_t>(r);
    }
  }
}

int kept_fd()
{
  static const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  return fd;
}

// Each row fills the first n bytes of the buffer.
using Fill = void (*)(unsigned char *, std::size_t);

void fill_randombytes(unsigned char *b, std::size_t n) { randombytes(b, n); }

void fill_read_loop(unsigned char *b, std::size_t n) { read_loop(kept_fd(), b, n); }

void fill_getrandom(unsigned char *b, std::size_t n)
{
  while (n > 0) {
    ssize_t r = getrandom(b, n, 0);
    if (r > 0) {
      b += r;
      n -= static_cast<std::size_t>(r);
    }
  }
}

void fill_open_read_close(unsigned char *b, std::size_t n)
{
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  read_loop(fd, b, n);
  close(fd);
}

void fill_arc4random_buf(unsigned char *b, std::size_t n) { arc4random_buf(b, n); }

#ifdef NOISETAP_BENCH_OPENSSL
void fill_RAND_bytes(unsigned char *b, std::size_t n)
{
  if (RAND_bytes(b, static_cast<int>(n)) != 1)
    std::abort();
}
#endif

void fill_random_device(unsigned char *b, std::size_t n)
{
  static std::random_device rd;
  for (std::size_t k = 0; k + 4 <= n; k += 4) {
    const std::uint32_t v = rd();
    std::memcpy(b + k, &v, 4);
  }
}

const std::pair<const char *, Fill> rows[] = {
    {"randombytes", fill_randombytes},
    {"read_loop", fill_read_loop},
    {"open_read_close", fill_open_read_close},
    {"getrandom", fill_getrandom},
    {"arc4random_buf", fill_arc4random_buf},
#ifdef NOISETAP_BENCH_OPENSSL
    {"RAND_bytes", fill_RAND_bytes},
#endif
    {"random_device", fill_random_device},
};

void BM_fill(benchmark::State &state, Fill fill)
{
  const auto n = static_cast<std::size_t>(state.range(0));
  unsigned char *b = buffer();
  for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
    fill(b, n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

double time_calls(Fill fill, std::size_t n, long calls)
{
  const auto t0 = std::chrono::steady_clock::now();
  for (long k = 0; k < calls; ++k) {
    fill(buffer(), n);
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Ratio {
  double median, q1, q3; // over the pairs of blocks: the spread shows the resolution
};

// time(a) / time(b) over alternating blocks, in ABBA order so that a
// steady drift cancels out.
Ratio paired_ratio(Fill a, Fill b, std::size_t n)
{
  const double one = time_calls(a, n, 1);
  const long calls = std::max(1L, static_cast<long>(block_seconds / one));
  const long pairs =
      std::max(9L, static_cast<long>(seconds_per_size / (2 * static_cast<double>(calls) * one)));
  std::vector<double> ratios;
  for (long p = 0; p < pairs; ++p) {
    double ta, tb;
    if (p % 2 == 0) {
      ta = time_calls(a, n, calls);
      tb = time_calls(b, n, calls);
    } else {
      tb = time_calls(b, n, calls);
      ta = time_calls(a, n, calls);
    }
    ratios.push_back(ta / tb);
  }
  std::sort(ratios.begin(), ratios.end());
  auto at = [&](double q) {
    return ratios[static_cast<std::size_t>(std::lround(q * static_cast<double>(pairs - 1)))];
  };
  return {at(0.5), at(0.25), at(0.75)};
}

// Stays on the CPU it started on: moving between CPUs adds more noise than
// any difference the bars look for.
void pin_to_this_cpu()
{
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0)
    std::perror("sched_setaffinity (running unpinned)");
}

} // namespace

int main(int argc, char **argv)
{
  pin_to_this_cpu();
  buffer();
  randombytes(nullptr, 0); // the module's open is a one-time cost, not a per-call one
  // Registered size by size, so the rows of one size run close together.
  for (std::size_t n : sizes) {
    for (const auto &[name, fill] : rows) {
      benchmark::internal::Benchmark *b =
          benchmark::RegisterBenchmark(name, BM_fill, fill)->Arg(static_cast<std::int64_t>(n))->UseRealTime();
      // 700 ns or so a call: one run, and one iteration of the large sizes.
      if (fill == fill_random_device) {
        b->Repetitions(1);
        if (n >= 16 * MiB)
          b->Iterations(1);
      }
    }
  }

  // Defaults, which flags given on the command line override: each row is
  // the median of five repetitions, interleaved at random with the others'.
  std::vector<char *> args(argv, argv + argc);
  std::string defaults[] = {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true",
                            "--benchmark_report_aggregates_only=true"};
  for (std::string &d : defaults)
    args.insert(args.begin() + 1, d.data());
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // The bars, measured side by side for each size.
  bool held = true;
  std::printf("\nrandombytes' time over each path's, median of alternating blocks (quartiles)\n");
  std::printf("%12s  %-26s  %-26s\n", "bytes", "to read_loop", "to open_read_close");
  for (std::size_t n : sizes) {
    const Ratio k = paired_ratio(fill_randombytes, fill_read_loop, n);
    const Ratio o = paired_ratio(fill_randombytes, fill_open_read_close, n);
    // "Never slower" is judged to the same resolution as the first bar: at
    // 1 MiB and up, an open and a close are far below the run's noise.
    const bool ok = k.median <= 1.02 && o.median <= 1.02;
    held = held && ok;
    std::printf("%12zu  %.3f (%.3f-%.3f)         %.3f (%.3f-%.3f)         %s\n", n, k.median,
                k.q1, k.q3, o.median, o.q1, o.q3, ok ? "ok" : "BAR MISSED");
  }
  std::printf("bars (both medians <= 1.02 at every size): %s\n", held ? "held" : "MISSED");
  return held ? 0 : 1;
}

// Throughput of randombytes against the kernel path it wraps and the
// sources a user might pick instead, on one thread and on many (Google
// Benchmark rows), then the bars, measured side by side:
//  - one thread: randombytes' time over the bare read loop on the module's
//    own descriptor at most 1.02 at every size, and never slower than
//    opening, reading and closing the device per call (to the same 2 %);
//  - T threads: randombytes' time over the same loop on the module's
//    descriptor at most 1.02 at every thread count and size.
// The exit status is 1 when a bar is missed (see bar() for how it decides).
//
// --quick: small sizes, one and two threads, the shortest runs, and the
//   bars measured but not judged: the program builds and runs.
// --bars: the bars alone, without the benchmark rows.
// --instructions: under callgrind only (bench/instructions.sh runs it), the
//   calls whose instructions that script counts.

#include "noisetap.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h> // arc4random_buf
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifdef NOISETAP_BENCH_OPENSSL
#include <openssl/rand.h>
#endif

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define NOISETAP_BENCH_CALLGRIND 1
#endif

namespace {

constexpr std::size_t MiB = 1048576;

// The sources: each fills the n bytes at b.
using Fill = void (*)(unsigned char *b, std::size_t n);

void read_loop(int fd, unsigned char *b, std::size_t n)
{
  while (n > 0) {
    const ssize_t r = read(fd, b, n < MiB ? n : MiB);
    if (r > 0) {
      b += r;
      n -= static_cast<std::size_t>(r);
    }
  }
}

int shared_fd()
{
  static const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  return fd;
}

// A descriptor that lives as long as the thread that made it.
struct ThreadFd {
  int fd;
  explicit ThreadFd(int f) : fd(f) {}
  ~ThreadFd() { close(fd); }
  ThreadFd(const ThreadFd &) = delete;
  ThreadFd &operator=(const ThreadFd &) = delete;
};

// The descriptor the module keeps, found by find_module_fd once the module
// has opened it. The bars read it directly: the same open file as the
// module's, so that the comparison leaves nothing but the module's own code.
// (Two open files on the device do not cost the same when threads share
// them: at 32 bytes a call on several threads, the benchmark's own
// descriptor came out a few per cent faster or slower than the module's,
// the same in every block of a run and different from run to run.)
int module_fd = -1;

bool is_urandom(int f, dev_t device)
{
  struct stat st {};
  return fstat(f, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device;
}

// The one descriptor on /dev/urandom that randombytes(NULL, 0) adds, or -1.
int find_module_fd()
{
  struct stat dev {};
  if (stat("/dev/urandom", &dev) != 0)
    return -1;
  const int limit = static_cast<int>(sysconf(_SC_OPEN_MAX));
  auto on_device = [&] {
    std::vector<int> found;
    for (int f = 0; f < limit && f < 65536; ++f)
      if (is_urandom(f, dev.st_rdev))
        found.push_back(f);
    return found;
  };
  if (!on_device().empty())
    return -1;
  randombytes(nullptr, 0);
  const std::vector<int> after = on_device();
  return after.size() == 1 ? after[0] : -1;
}

void fill_randombytes(unsigned char *b, std::size_t n) { randombytes(b, n); }

// The bars' reference: the bare loop on the module's own descriptor.
void fill_read_loop_module_fd(unsigned char *b, std::size_t n) { read_loop(module_fd, b, n); }

// What randombytes does without its retries, on one descriptor kept open and
// shared by every thread: the limit of its design.
void fill_read_loop(unsigned char *b, std::size_t n) { read_loop(shared_fd(), b, n); }

void fill_read_loop_own_fd(unsigned char *b, std::size_t n)
{
  thread_local const ThreadFd own(open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  read_loop(own.fd, b, n);
}

// A number of the thread's own for the shared open file: it tells a cost of
// sharing the open file from one of sharing the descriptor table.
void fill_read_loop_dup_fd(unsigned char *b, std::size_t n)
{
  thread_local const ThreadFd copy(fcntl(shared_fd(), F_DUPFD_CLOEXEC, 0));
  read_loop(copy.fd, b, n);
}

void fill_getrandom(unsigned char *b, std::size_t n)
{
  while (n > 0) {
    const ssize_t r = getrandom(b, n, 0);
    if (r > 0) {
      b += r;
      n -= static_cast<std::size_t>(r);
    }
  }
}

void fill_open_read_close(unsigned char *b, std::size_t n)
{
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  read_loop(fd, b, n);
  close(fd);
}

void fill_arc4random_buf(unsigned char *b, std::size_t n) { arc4random_buf(b, n); }

void fill_random_device(unsigned char *b, std::size_t n) // four bytes a call
{
  thread_local std::random_device rd;
  for (std::size_t k = 0; k + 4 <= n; k += 4) {
    const std::uint32_t v = rd();
    std::memcpy(b + k, &v, 4);
  }
}

#ifdef NOISETAP_BENCH_OPENSSL
void fill_RAND_bytes(unsigned char *b, std::size_t n)
{
  if (RAND_bytes(b, static_cast<int>(n)) != 1)
    std::abort();
}
#endif

struct Source {
  const char *name;
  Fill fill;
};

const std::vector<Source> one_thread_rows = {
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

const std::vector<Source> thread_rows = {
    {"randombytes", fill_randombytes},
    {"read_loop_shared_fd", fill_read_loop},
    {"read_loop_dup_fd", fill_read_loop_dup_fd},
    {"read_loop_own_fd", fill_read_loop_own_fd},
    {"getrandom", fill_getrandom},
#ifdef NOISETAP_BENCH_OPENSSL
    {"RAND_bytes", fill_RAND_bytes},
#endif
};

// CPUs. One-thread measurements stay on the CPU they start on, and each
// thread of a team on a CPU of its own: scheduling noise would otherwise
// swamp a 2 % bar.

cpu_set_t started_cpus; // as the process was started; read in main

void run_on(const cpu_set_t &set)
{
  if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0)
    std::perror("pthread_setaffinity_np (running unpinned)");
}

void run_on_cpu(int cpu)
{
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  run_on(one);
}

// The k-th of the process's CPUs, round the set when k runs past its end.
int nth_cpu(unsigned k)
{
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &started_cpus))
      cpus.push_back(c);
  return cpus[k % cpus.size()];
}

std::string machine_load() // counts this program's own threads once they run
{
  std::ifstream f("/proc/loadavg");
  double l1 = 0, l5 = 0, l15 = 0;
  f >> l1 >> l5 >> l15;
  char text[160];
  std::snprintf(text, sizeof text, "load average %.2f %.2f %.2f on %d processors", l1, l5, l15,
                CPU_COUNT(&started_cpus));
  return text;
}

// The benchmark rows.

std::vector<unsigned char> one_thread_buffer; // faulted in before any timing

void BM_fill(benchmark::State &state, Fill fill)
{
  run_on_cpu(sched_getcpu());
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
    fill(one_thread_buffer.data(), n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Each thread fills a buffer of its own; the rate is the threads' sum.
void BM_fill_threads(benchmark::State &state, Fill fill)
{
  run_on(started_cpus);
  const auto n = static_cast<std::size_t>(state.range(0));
  thread_local std::vector<unsigned char> own(MiB, 1);
  for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the loop idiom
    fill(own.data(), n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The bars. Separate rows do not see the same machine: on a virtual machine
// the same loop runs a fifth faster in some seconds than in others. So a bar
// runs randombytes and the other path in alternating blocks of about 5 ms
// (ABBA order, so that a steady drift cancels) and judges the median of the
// per-pair ratios, with a 99 % confidence interval from order statistics.

// Runs `calls` calls of a fill and returns the seconds they took.
using Block = std::function<double(long calls)>;

struct Ratio {
  double median, low, high; // the median and its 99 % confidence interval
  std::size_t pairs;
};

// `seconds` more of pairs into `ratios`; the blocks' length is found on the
// first call (calls == 0).
void measure_pairs(const Block &a, const Block &b, double seconds, long &calls,
                   std::vector<double> &ratios)
{
  double block = 0;
  if (calls == 0) {
    // Blocks of at least 5 ms, found by doubling: a team's start and end cost
    // more than a small call, so one call's time would make blocks too short.
    // The shorter of two timings, so that one preempted block does not stop
    // the doubling early and leave blocks far shorter than 5 ms.
    calls = 1;
    while ((block = std::min(a(calls), a(calls))) < 0.005)
      calls *= 2;
  } else {
    block = std::min(a(calls), a(calls));
  }
  const long pairs = std::max(10L, static_cast<long>(seconds / (2 * block)) / 2 * 2);
  for (long p = 0; p < pairs; ++p) {
    double ta, tb;
    if (p % 2 == 0) {
      ta = a(calls);
      tb = b(calls);
    } else {
      tb = b(calls);
      ta = a(calls);
    }
    ratios.push_back(ta / tb);
  }
}

// The median of the ratios and the ranks around it that hold the true
// median with 99 % confidence (the normal approximation to the binomial,
// z = 2.576; with few pairs the interval widens to the extremes).
Ratio summarize(std::vector<double> ratios)
{
  std::sort(ratios.begin(), ratios.end());
  const std::size_t n = ratios.size();
  const double half = 2.576 * std::sqrt(static_cast<double>(n)) / 2;
  const auto k = static_cast<std::size_t>(std::max(0.0, std::floor(static_cast<double>(n) / 2 - half)));
  const double median = n % 2 == 1 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
  return {median, ratios[k], ratios[n - 1 - k], n};
}

constexpr double bar_limit = 1.02;

// randombytes' time over `other`'s, both run by `on` (a fill to the Block
// that runs it). The pairs of `seconds` decide when their interval lies on
// one side of the bar; otherwise (the run could not yet resolve the bar)
// as many again are added to them, up to `rounds` in all, and then the
// median of all of them decides. Nothing is thrown away: a slower module
// cannot pass on a lucky attempt. Reports "MEDIAN [LOW-HIGH] PAIRS pairs"
// into `line` and returns whether the bar held.
bool bar(const std::function<Block(Fill)> &on, Fill other, double seconds, int rounds,
         std::string &line)
{
  const Block a = on(fill_randombytes);
  const Block b = on(other);
  std::vector<double> ratios;
  long calls = 0;
  Ratio r{};
  int round = 1;
  for (;; ++round) {
    measure_pairs(a, b, seconds, calls, ratios);
    r = summarize(ratios);
    if (r.high <= bar_limit || r.low > bar_limit || round == rounds)
      break;
  }
  char text[96];
  std::snprintf(text, sizeof text, "%.3f [%.3f-%.3f] %zu pairs", r.median, r.low, r.high, r.pairs);
  line += text;
  if (round > 1)
    line += " in " + std::to_string(round) + " rounds";
  return r.median <= bar_limit;
}

double time_calls(Fill fill, std::size_t n, long calls)
{
  const auto t0 = std::chrono::steady_clock::now();
  for (long k = 0; k < calls; ++k) {
    fill(one_thread_buffer.data(), n);
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// `threads` threads, each pinned to a CPU of its own, that run a fill
// together, each into a buffer of its own; run() returns the wall time from
// their start to the last one's end.
class Team {
 public:
  explicit Team(unsigned threads) : sync_(static_cast<std::ptrdiff_t>(threads) + 1)
  {
    for (unsigned k = 0; k < threads; ++k)
      threads_.emplace_back([this, k] { work(k); });
  }
  ~Team()
  {
    fill_ = nullptr; // the workers' signal to end
    sync_.arrive_and_wait();
    for (std::thread &t : threads_)
      t.join();
  }
  Team(const Team &) = delete;
  Team &operator=(const Team &) = delete;

  double run(Fill fill, std::size_t n, long calls)
  {
    fill_ = fill; // published to the workers by the barrier
    n_ = n;
    calls_ = calls;
    const auto t0 = std::chrono::steady_clock::now();
    sync_.arrive_and_wait(); // start
    sync_.arrive_and_wait(); // every worker done
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }

 private:
  void work(unsigned k)
  {
    run_on_cpu(nth_cpu(k));
    std::vector<unsigned char> buffer(MiB, 1);
    for (;;) {
      sync_.arrive_and_wait();
      if (fill_ == nullptr)
        return;
      for (long c = 0; c < calls_; ++c) {
        fill_(buffer.data(), n_);
        benchmark::ClobberMemory();
      }
      sync_.arrive_and_wait();
    }
  }

  std::barrier<> sync_;
  Fill fill_ = nullptr;
  std::size_t n_ = 0;
  long calls_ = 0;
  std::vector<std::thread> threads_;
};

struct Plan {
  std::vector<std::size_t> sizes;        // one thread
  std::vector<std::size_t> thread_sizes; // per call, on many threads
  std::vector<unsigned> threads;
  double seconds_per_bar; // side by side, per round
  int bar_rounds;
  int thread_repetitions;
};

Plan full_plan()
{
  Plan p{{32, 4096, 65536, MiB, 16 * MiB, 256 * MiB}, {32, 4096, MiB}, {}, 2.0, 3, 3};
  const auto cores = static_cast<unsigned>(CPU_COUNT(&started_cpus));
  for (unsigned t = 1; t < cores; t *= 2)
    p.threads.push_back(t);
  p.threads.push_back(cores);
  return p;
}

Plan quick_plan() { return {{32, 4096}, {32, 4096}, {1, 2}, 0.0, 1, 1}; }

bool one_thread_bars(const Plan &plan)
{
  bool held = true;
  std::printf("\none thread: randombytes' time over each path's, median of alternating blocks "
              "[99 %% interval]\n");
  run_on_cpu(sched_getcpu());
  for (std::size_t n : plan.sizes) {
    auto on = [n](Fill f) -> Block { return [f, n](long calls) { return time_calls(f, n, calls); }; };
    char head[32];
    std::snprintf(head, sizeof head, "%12zu bytes:", n);
    std::string line = std::string(head) + "  to read_loop ";
    bool ok = bar(on, fill_read_loop_module_fd, plan.seconds_per_bar, plan.bar_rounds, line);
    // "Never slower" is judged to the same resolution: at 1 MiB and up an
    // open and a close are far below the run's noise.
    line += "  to open_read_close ";
    ok = bar(on, fill_open_read_close, plan.seconds_per_bar, plan.bar_rounds, line) && ok;
    std::printf("%s  %s\n", line.c_str(), ok ? "ok" : "BAR MISSED");
    held = held && ok;
  }
  return held;
}

bool thread_bars(const Plan &plan)
{
  bool held = true;
  std::printf("\nT threads: randombytes' time over the read loop on the module's descriptor\n");
  for (unsigned t : plan.threads) {
    Team team(t);
    for (std::size_t n : plan.thread_sizes) {
      auto on = [&team, n](Fill f) -> Block {
        return [&team, f, n](long calls) { return team.run(f, n, calls); };
      };
      char head[48];
      std::snprintf(head, sizeof head, "%3u threads, %8zu bytes a call:  ", t, n);
      std::string line = head;
      const bool ok = bar(on, fill_read_loop_module_fd, plan.seconds_per_bar, plan.bar_rounds, line);
      std::printf("%s  %s\n", line.c_str(), ok ? "ok" : "BAR MISSED");
      held = held && ok;
    }
  }
  return held;
}

// Under callgrind: for each size, calls of randombytes and then as many of
// the bare loop on the module's descriptor, each batch between a zeroing and
// a dump of the counts named "SOURCE BYTES CALLS"; bench/instructions.sh
// reads the dumps and judges them. Instruction counts of user space: the
// kernel's work is the same for both and not counted.
int count_instructions()
{
#ifdef NOISETAP_BENCH_CALLGRIND
  if (RUNNING_ON_VALGRIND == 0) {
    std::fprintf(stderr, "--instructions counts nothing outside callgrind: bench/instructions.sh runs it\n");
    return 2;
  }
  const std::vector<Source> sources = {{"randombytes", fill_randombytes},
                                       {"read_loop", fill_read_loop_module_fd}};
  one_thread_buffer.assign(16 * MiB, 1);
  for (std::size_t n : {std::size_t{32}, std::size_t{4096}, 65536 * std::size_t{1}, MiB, MiB + 1,
                        16 * MiB}) {
    const long calls = n <= 2 * MiB ? 16 : 2;
    for (const Source &s : sources) {
      char name[64];
      std::snprintf(name, sizeof name, "%s %zu %ld", s.name, n, calls);
      s.fill(one_thread_buffer.data(), n); // binds read, faults the buffer in
      CALLGRIND_ZERO_STATS;
      for (long k = 0; k < calls; ++k) {
        s.fill(one_thread_buffer.data(), n);
        benchmark::ClobberMemory();
      }
      CALLGRIND_DUMP_STATS_AT(name);
    }
  }
  return 0;
#else
  std::fprintf(stderr, "built without valgrind/callgrind.h (Debian: valgrind): no instruction counts\n");
  return 2;
#endif
}

} // namespace

int main(int argc, char **argv)
{
  if (sched_getaffinity(0, sizeof started_cpus, &started_cpus) != 0) {
    std::perror("sched_getaffinity");
    return 2;
  }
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
  const bool instructions = take_flag("--instructions");
  const Plan plan = quick ? quick_plan() : full_plan();

  // The module's open is a one-time cost, not a per-call one: done here.
  module_fd = find_module_fd();
  if (module_fd == -1) {
    std::fprintf(stderr, "randombytes(NULL, 0) did not add exactly one descriptor on /dev/urandom\n");
    return 2;
  }
  if (instructions)
    return count_instructions();

  std::printf("%s at start\n", machine_load().c_str());
  one_thread_buffer.assign(*std::max_element(plan.sizes.begin(), plan.sizes.end()), 1);
  // Size by size, so that the rows of one size run close together.
  for (std::size_t n : plan.sizes) {
    for (const Source &s : one_thread_rows) {
      // Four bytes a call, at a rate per call that does not depend on the
      // size, and which a virtual machine's random-number instruction can
      // make a hundred times slower from one day to the next: one run, up
      // to 64 KiB, so that it cannot hold up the rest for hours.
      if (s.fill == fill_random_device && n > 65536)
        continue;
      benchmark::internal::Benchmark *b = benchmark::RegisterBenchmark(s.name, BM_fill, s.fill)
                                              ->Arg(static_cast<std::int64_t>(n))
                                              ->UseRealTime();
      if (s.fill == fill_random_device)
        b->Repetitions(1);
    }
  }
  for (std::size_t n : plan.thread_sizes)
    for (unsigned t : plan.threads)
      for (const Source &s : thread_rows)
        // c_str: the name is a const char * in Google Benchmark before 1.8.
        // NOLINTNEXTLINE(readability-redundant-string-cstr)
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
  // Not const: argv's strings are char *.
  // cppcheck-suppress constVariableReference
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

  const bool one = one_thread_bars(plan);
  const bool many = thread_bars(plan);
  if (quick) {
    std::printf("\nquick run: the bars are not judged\n");
    return 0;
  }
  std::printf("\n%s at the end\n", machine_load().c_str());
  if (one && many) {
    std::printf("bars: held\n");
    return 0;
  }
  std::printf("bars: MISSED.\n"
              "A miss whose interval lies above 1.02 is a result: the module is slower there.\n"
              "One whose interval straddles 1.02 after three rounds says the run could not\n"
              "resolve the bar: run again on an otherwise idle machine (no builds, no other\n"
              "benchmarks), e.g. pinned with taskset -c to cores nothing else uses.\n");
  return 1;
}

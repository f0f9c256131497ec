/*
 * Times two ways of doing the same work against each other and decides whether their ratio stays
 * within a limit. The two blocks run in alternating order, and the per-pair ratios are reduced to
 * a median and quartiles, which judge measures again on a miss. Team lets a block time a fill
 * across threads: run posts a job under m_ and sleeps until the last worker has finished it.
 */
#include "paired.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace bench {
namespace {

constexpr double block_seconds = 0.005;

// The CPUs the process may use, as it was started.
const cpu_set_t &all_cpus()
{
  // Read once, on the first call, so that call must come before any pinning: a later read would
  // see the narrowed mask.
  static const cpu_set_t set = [] {
    cpu_set_t s;
    CPU_ZERO(&s);
    if (sched_getaffinity(0, sizeof s, &s) != 0)
      std::perror("sched_getaffinity");
    return s;
  }();
  return set;
}

} // namespace

Ratio paired_ratio(const Block &a, const Block &b, double seconds)
{
  // A call of 10 us gives about 500 calls a block, and 2 seconds then give about 200 pairs. The
  // 1e-9 floor keeps the divisions finite, and at least 9 pairs run even when seconds is 0.
  const double one = std::max(a(1), 1e-9);
  const long calls = std::max(1L, static_cast<long>(block_seconds / one));
  const long pairs = std::max(9L, static_cast<long>(seconds / (2 * static_cast<double>(calls) * one)));
  std::vector<double> ratios;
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
  std::sort(ratios.begin(), ratios.end());
  // Nearest rank in the sorted ratios: with 9 pairs, the quartiles and the median are entries 2, 6
  // and 4.
  auto at = [&](double q) {
    return ratios[static_cast<std::size_t>(std::lround(q * static_cast<double>(pairs - 1)))];
  };
  return {at(0.5), at(0.25), at(0.75)};
}

Verdict judge(const std::string &what, const std::function<Ratio()> &measure, double limit,
              int attempts)
{
  Verdict v{measure(), 1, false};
  while (v.ratio.median > limit && v.attempts < attempts) {
    std::printf("  (%s: %.3f (%.3f-%.3f) misses %.2f, measuring again)\n", what.c_str(),
                v.ratio.median, v.ratio.q1, v.ratio.q3, limit);
    v.ratio = measure();
    ++v.attempts;
  }
  v.held = v.ratio.median <= limit;
  return v;
}

void pin_to_one_cpu()
{
  all_cpus(); // remembered before the first narrowing
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) != 0)
    std::perror("pthread_setaffinity_np (running unpinned)");
}

void allow_all_cpus()
{
  if (pthread_setaffinity_np(pthread_self(), sizeof(cpu_set_t), &all_cpus()) != 0)
    std::perror("pthread_setaffinity_np");
}

Team::Team(unsigned threads)
{
  for (unsigned k = 0; k < threads; ++k)
    threads_.emplace_back([this, k] { work(k); });
}

Team::~Team()
{
  {
    // Set under the lock, so that a worker between testing its condition and going to sleep cannot
    // miss the wake-up.
    std::lock_guard<std::mutex> lock(m_);
    quit_ = true;
  }
  start_.notify_all();
  for (std::thread &t : threads_)
    t.join();
}

double Team::run(Fill fill, std::size_t n, long calls)
{
  std::unique_lock<std::mutex> lock(m_);
  fill_ = fill;
  n_ = n;
  calls_ = calls;
  running_ = static_cast<unsigned>(threads_.size());
  // The changed number marks a job the workers have not run yet, so a spurious wake-up starts
  // nothing and no worker repeats a job.
  ++generation_;
  const auto t0 = std::chrono::steady_clock::now();
  start_.notify_all();
  // Waiting releases m_, which the workers need before they can copy the job.
  done_.wait(lock, [this] { return running_ == 0; });
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void Team::work(unsigned index)
{
  // Thread k on the k-th CPU the process may use (round the set when there
  // are more threads): scheduling noise would otherwise swamp the ratio.
  const cpu_set_t &all = all_cpus();
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &all))
      cpus.push_back(c);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpus[index % cpus.size()], &one);
  if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) != 0)
    std::perror("pthread_setaffinity_np");
  // Callers must keep n within MiB, the length of this buffer.
  std::vector<unsigned char> buffer(MiB, 1);
  unsigned long seen = 0;
  for (;;) {
    Fill fill;
    std::size_t n;
    long calls;
    {
      std::unique_lock<std::mutex> lock(m_);
      start_.wait(lock, [&] { return quit_ || generation_ != seen; });
      if (quit_)
        return;
      seen = generation_;
      fill = fill_;
      n = n_;
      calls = calls_;
    }
    // Runs without the lock, so that the workers fill at the same time.
    for (long k = 0; k < calls; ++k) {
      fill(buffer.data(), n);
      benchmark::ClobberMemory();
    }
    std::lock_guard<std::mutex> lock(m_);
    if (--running_ == 0)
      done_.notify_one();
  }
}

std::string machine_load()
{
  std::ifstream f("/proc/loadavg");
  double l1 = 0, l5 = 0, l15 = 0;
  f >> l1 >> l5 >> l15;
  char text[160];
  std::snprintf(text, sizeof text, "load average %.2f %.2f %.2f on %d processors", l1, l5, l15,
                CPU_COUNT(&all_cpus()));
  return text;
}

} // namespace bench

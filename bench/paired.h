// Ratios of two ways' times measured side by side, and the verdict on a bar.
//
// Separate benchmark rows do not see the same machine: on a virtual machine
// the same loop runs a fifth faster in some seconds than in others. So a
// bar compares the two ways in alternating blocks of about 5 ms (ABBA order,
// so that a steady drift cancels out) and takes the median of the per-pair
// ratios; the quartiles show what the run could resolve.
#pragma once

#include "sources.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {

struct Ratio {
  double median, q1, q3;
};

// Runs `calls` calls of a way and returns the seconds they took.
using Block = std::function<double(long calls)>;

// time(a) / time(b) over alternating blocks, for about `seconds` in all.
Ratio paired_ratio(const Block &a, const Block &b, double seconds);

// A bar: the median ratio at most `limit`. A miss is measured again, up to
// `attempts` times in all, and counts only when every attempt misses: one
// unlucky stretch of a busy machine is not a result.
struct Verdict {
  Ratio ratio; // of the last attempt
  int attempts;
  bool held;
};
// `what` names the bar in the line that reports a re-measurement.
Verdict judge(const std::string &what, const std::function<Ratio()> &measure, double limit,
              int attempts = 3);

// The calling thread on the CPU it is on (for one-thread measurements), or
// on every CPU the process was started with (for many threads).
void pin_to_one_cpu();
void allow_all_cpus();

// `threads` threads, each on a CPU of its own, that run a fill together,
// each into a buffer of its own, and report the wall time from their start
// to the last one's end.
class Team {
 public:
  explicit Team(unsigned threads);
  ~Team();
  Team(const Team &) = delete;
  Team &operator=(const Team &) = delete;

  double run(Fill fill, std::size_t n, long calls);

 private:
  void work(unsigned index);

  std::mutex m_;
  std::condition_variable start_, done_;
  unsigned long generation_ = 0;
  unsigned running_ = 0;
  bool quit_ = false;
  Fill fill_ = nullptr;
  std::size_t n_ = 0;
  long calls_ = 0;
  std::vector<std::thread> threads_;
};

// Load average and processors, for the report (the load average counts
// this program's own threads too, once they run).
std::string machine_load();

} // namespace bench

// A link-time fake of open, read, close and sleep.
//
// Programs that link it with -Wl,--wrap=open,--wrap=read,--wrap=close,
// --wrap=sleep send every call of those functions here. While the fake is
// disarmed, calls go on to the C library. While armed, each call is recorded
// with its arguments and answered from a script, and sleep returns at once.
//
// Reads are served from an endless fake device whose k-th byte is
// fake::device_byte(k), so a test can tell exactly which bytes landed where.
//
// A fill announced with fake::watch that runs away is stopped: the fake
// writes what happened to standard error and aborts the process, so that a
// test fails at once, saying where, rather than hanging or crashing later.
#ifndef NOISETAP_TESTS_FAKE_POSIX_H
#define NOISETAP_TESTS_FAKE_POSIX_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <vector>

namespace fake {

enum class Op { open, read, close, sleep };

struct Call {
  Op op;
  long result;
  std::string path;              // open
  int flags = 0;                 // open
  int fd = 0;                    // read, close
  const unsigned char *buf = {}; // read
  std::size_t count = 0;         // read
  unsigned seconds = 0;          // sleep
};

// What a scripted read does: deliver min(n, count) device bytes for n > 0,
// return 0 for n == 0, fail with EINTR for n < 0.
constexpr long full = std::numeric_limits<long>::max();

struct Script {
  std::deque<int> opens;  // successive open results; then default_fd
  std::deque<long> reads; // successive read actions; then full
  std::deque<int> closes; // successive close results; then 0
  int default_fd = 3;
  // When false, reads report their count without writing, so lengths far
  // beyond the memory of the machine can run over an inaccessible range.
  bool touch_memory = true;
};

// Arms the fake, for the calling thread only, with a script; clears the
// record and rewinds the device.
void arm(Script script = {});
// Sends the calling thread's calls to the C library again.
void disarm();
// The armed script, for adding to it between calls.
Script &script();

// Calls one fill may make: far more than any script here needs (a fill of
// 4 GiB makes 4097), and made in well under a second by a fill that spins.
constexpr std::size_t calls_per_fill = 100000;

// Watches the next fill, of len bytes at x: a read that would take it past
// len bytes delivered, or a call past calls_per_fill, stops it (above); the
// account names the length, the bytes delivered so far and the last calls,
// their buffers as offsets from x.
void watch(const unsigned char *x, std::uint64_t len);

const std::vector<Call> &calls();
std::size_t count(Op op);
// Device bytes handed out so far.
std::uint64_t delivered();

inline unsigned char device_byte(std::uint64_t k)
{
  // A mix with no short period, so a shifted or repeated chunk shows.
  k ^= k >> 7;
  k *= 0x9E3779B97F4A7C15ULL;
  return static_cast<unsigned char>(k >> 56);
}

} // namespace fake

#endif

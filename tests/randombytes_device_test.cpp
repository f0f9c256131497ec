// randombytes on the real /dev/urandom. The fills run in child processes
// with a time limit (child.h): one that hangs or crashes fails, saying how
// many bytes read() had delivered to it.

#include "child.h"
#include "noisetap.h"
#include "subprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t MiB = 1048576;

// Each fill here takes milliseconds.
std::chrono::seconds limit() { return child::watchdog(std::chrono::seconds(5)); }

// How far a child that filled `what` got.
child::Rows::Progress reached(const std::string &what)
{
  return [what](pid_t pid) {
    return "read() had delivered " + subprocess::bytes_read_by(pid) + " bytes to its " + what;
  };
}

// Every 16-byte block of a fill (the last one may be shorter) must differ
// from what the buffer held before. A random block of t bytes keeps a given
// value with probability 2^(-8t); repeating a fill whose blocks have not all
// changed yet, up to four times, makes a false failure negligible even for
// a one-byte tail.
TEST(Device, FillsChangeEveryPartOfTheBuffer)
{
  constexpr std::size_t block = 16;
  child::Rows rows(limit());
  for (std::size_t len : {std::size_t{1}, MiB - 1, MiB, MiB + 1, 3 * MiB + 17}) {
    const std::string what = "fills of " + std::to_string(len) + " bytes";
    rows.run(
        "length " + std::to_string(len),
        [len] {
          std::vector<unsigned char> buf(len);
          std::vector<bool> changed((len + block - 1) / block, false);
          for (int attempt = 0; attempt < 4; ++attempt) {
            std::fill(buf.begin(), buf.end(), 0);
            randombytes(buf.data(), len);
            for (std::size_t k = 0; k < len; ++k)
              if (buf[k] != 0)
                changed[k / block] = true;
            if (std::find(changed.begin(), changed.end(), false) == changed.end())
              break;
          }
          EXPECT_EQ(std::count(changed.begin(), changed.end(), false), 0);
          EXPECT_EQ(randombytes_close(), 0);
        },
        reached(what));
  }
  rows.wait();
}

TEST(Device, CloseReturnsZeroThenMinusOne)
{
  child::Rows rows(limit());
  rows.run(
      "fill, close, close, fill, close",
      [] {
        unsigned char b[32];
        randombytes(b, sizeof b);
        EXPECT_EQ(randombytes_close(), 0);
        EXPECT_EQ(randombytes_close(), -1);
        randombytes(b, sizeof b);
        EXPECT_EQ(randombytes_close(), 0);
      },
      reached("two fills of 32 bytes"));
  rows.wait();
}

// The valgrind preset asks for memcheck in front of these tests
// (NOISETAP_EXPECT_MEMCHECK); its preload, mapped into every program it
// runs, shows that it is there. A tree whose emulator the test commands do
// not apply runs them without it, and passes unchecked but for this.
TEST(Device, RunsUnderMemcheckExactlyWhenTheRunAsksForIt)
{
  std::ifstream maps("/proc/self/maps");
  ASSERT_TRUE(maps.is_open());
  bool preloaded = false;
  for (std::string line; std::getline(maps, line);)
    preloaded = preloaded || line.find("vgpreload_memcheck") != std::string::npos;
  EXPECT_EQ(preloaded, std::getenv("NOISETAP_EXPECT_MEMCHECK") != nullptr);
}

} // namespace

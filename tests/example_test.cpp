// The example host, hexbytes, run as a process.

#include "subprocess.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace {

bool is_lower_hex(const std::string &s)
{
  // An empty string passes, which the N = 0 case relies on.
  return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(Example, PrintsTheRequestedBytesInHex)
{
  for (std::size_t n : {0u, 1u, 16u, 4096u, 10000u}) {
    SCOPED_TRACE("N = " + std::to_string(n));
    subprocess::Outcome r = subprocess::run_built({HEXBYTES_PATH, std::to_string(n)});
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 0);
    // Two digits a byte plus the newline: N = 16 gives 33 characters, N = 0 the newline alone. The
    // assertion also keeps back() and substr() below within the string.
    ASSERT_EQ(r.out.size(), 2 * n + 1);
    EXPECT_EQ(r.out.back(), '\n');
    EXPECT_TRUE(is_lower_hex(r.out.substr(0, 2 * n)));
    EXPECT_EQ(r.err, "");
  }
}

TEST(Example, RejectsAMissingOrBadCountWithUsage)
{
  // The signed and space-led counts are ones strtoull would accept, and the run of nines exceeds
  // 64 bits.
  const std::vector<std::vector<std::string>> bad = {
      {}, {""}, {"abc"}, {"-1"}, {"+5"}, {" 5"}, {"12x"}, {"99999999999999999999999"}, {"1", "2"},
  };
  for (const auto &args : bad) {
    std::vector<std::string> argv = {HEXBYTES_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    SCOPED_TRACE(testing::PrintToString(args));
    subprocess::Outcome r = subprocess::run_built(argv);
    ASSERT_TRUE(WIFEXITED(r.status));
    EXPECT_EQ(WEXITSTATUS(r.status), 2);
    EXPECT_EQ(r.out, "");
    // rfind from position 0 tests for a prefix, so more text may follow the usage line.
    EXPECT_EQ(r.err.rfind("usage: hexbytes N\n", 0), 0u) << r.err;
  }
}

} // namespace

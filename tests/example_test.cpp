// The example host, hexbytes, run as a process.

#include "subprocess.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

bool is_lower_hex(const std::string &s)
{
  // An empty string passes, which the N = 0 case relies on.
  return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The bytes a line of lower-case hexadecimal stands for.
std::vector<unsigned char> bytes_of(const std::string &hex)
{
  std::vector<unsigned char> bytes;
  for (std::size_t k = 0; k + 1 < hex.size(); k += 2)
    bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(k, 2), nullptr, 16)));
  return bytes;
}

// The bytes are random: no 16-byte block of them is all zero, and two runs
// print different lines. Either fails for random bytes with probability
// 2^-128 or less; a host that prints zeros, or the same bytes every run,
// fails one of them. Shorter counts are checked for form alone.
TEST(Example, PrintsTheRequestedBytesInHex)
{
  for (std::size_t n : {0u, 1u, 16u, 4096u, 10000u}) {
    SCOPED_TRACE("N = " + std::to_string(n));
    std::vector<std::string> lines;
    for (int run = 0; run < 2; ++run) {
      subprocess::Outcome r = subprocess::run_built({HEXBYTES_PATH, std::to_string(n)});
      ASSERT_TRUE(WIFEXITED(r.status)) << r.killed;
      EXPECT_EQ(WEXITSTATUS(r.status), 0);
      ASSERT_EQ(r.out.size(), 2 * n + 1);
      EXPECT_EQ(r.out.back(), '\n');
      EXPECT_TRUE(is_lower_hex(r.out.substr(0, 2 * n)));
      EXPECT_EQ(r.err, "");
      lines.push_back(r.out);
    }
    if (n < 16)
      continue;
    for (const std::string &line : lines) {
      const std::vector<unsigned char> bytes = bytes_of(line);
      std::size_t zero_blocks = 0;
      for (auto at = bytes.begin(); bytes.end() - at >= 16; at += 16)
        zero_blocks += std::all_of(at, at + 16, [](unsigned char b) { return b == 0; }) ? 1 : 0;
      EXPECT_EQ(zero_blocks, 0u) << "of the " << n / 16 << " 16-byte blocks, this many are all zero";
    }
    EXPECT_NE(lines[0], lines[1]) << "two runs printed the same bytes";
  }
}

TEST(Example, RejectsAMissingOrBadCountWithUsage)
{
  const std::vector<std::vector<std::string>> bad = {
      {}, {""}, {"abc"}, {"-1"}, {"+5"}, {" 5"}, {"12x"}, {"99999999999999999999999"}, {"1", "2"},
  };
  for (const auto &args : bad) {
    std::vector<std::string> argv = {HEXBYTES_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    SCOPED_TRACE(testing::PrintToString(args));
    subprocess::Outcome r = subprocess::run_built(argv);
    ASSERT_TRUE(WIFEXITED(r.status)) << r.killed;
    EXPECT_EQ(WEXITSTATUS(r.status), 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("usage: hexbytes N\n", 0), 0u) << r.err;
  }
}

} // namespace

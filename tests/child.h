// Test code run in a child process with a time limit, for cases where a
// module that misbehaves hangs (or takes the process down) rather than fails.
#ifndef NOISETAP_TESTS_CHILD_H
#define NOISETAP_TESTS_CHILD_H

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace child {

// The child's verdict: "" when every check held, "skip: why" when the
// machine cannot stage the case, anything else says what failed.
using Body = std::function<std::string()>;

// Runs body in a forked child and turns its verdict into the calling test's
// result: a failure, a skip, or nothing. The child is killed, and the test
// fails, when it runs longer than limit.
void run_in_child(const Body &body, std::chrono::seconds limit);

// Every 16-byte block of a fill that started zeroed holds a non-zero byte.
// A random block stays zero with probability 2^-128.
bool every_block_changed(const std::vector<unsigned char> &buf);

} // namespace child

#endif

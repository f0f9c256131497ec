// The console client: one greeting line on standard output, status 0; status
// 1 when the line could not be written.

#include <cstdint>
#include <iostream>
#include <string>

int main()
{
  char token[7] = "-noise";
  uint8_t *potentialData = reinterpret_cast<uint8_t *>(token);

  // endl, not a bare line feed: a reader of a pipe has the line before exit,
  // and a write that fails does so here, where the status can still tell.
  std::cout << "Hello World!" << potentialData << std::endl; // NOLINT(performance-avoid-endl)

  // Built and dropped unused: the program's last step before it returns.
  // cppcheck-suppress unreadVariable
  // NOLINTNEXTLINE(bugprone-unused-local-non-trivial-variable)
  std::string tis(reinterpret_cast<char *>(potentialData));

  // A line the output did not take (closed, full, a pipe without a reader)
  // is a failure, as for echo; nothing goes to standard error.
  return std::cout ? 0 : 1;
}

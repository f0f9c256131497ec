// The console client: one greeting line on standard output, status 0.

#include <cstdint>
#include <iostream>
#include <string>

int main()
{
  char token[7] = "-noise";
  uint8_t *potentialData = reinterpret_cast<uint8_t *>(token);

  std::cout << "Hello World!" << potentialData << std::endl;

  // Built and dropped unused: the program's last step before it returns.
  // cppcheck-suppress unreadVariable
  std::string tis(reinterpret_cast<char *>(potentialData));
  return 0;
}

// A C++ host program: the header's extern "C" block makes the C names bind.
#include "host_check.h"

#include <iostream>

int main()
{
  if (!host_check())
    return 1;
  std::cout << "C++ host filled and closed\n";
  return 0;
}

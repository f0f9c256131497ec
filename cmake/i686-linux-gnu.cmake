# 32-bit x86 with Debian's i686-linux-gnu cross toolchain (g++-i686-linux-gnu).
# An x86-64 kernel runs the programs natively; the "emulator" is only the
# target's own dynamic loader, which the build machine has under
# /usr/i686-linux-gnu rather than at the path the programs name.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(triplet i686-linux-gnu)

set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# A host may search packages outside the target's root (as the tests' hosts
# do, with -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=BOTH).
if(NOT DEFINED CMAKE_FIND_ROOT_PATH_MODE_PACKAGE)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
endif()

set(CMAKE_CROSSCOMPILING_EMULATOR
  /usr/${triplet}/lib/ld-linux.so.2 --library-path /usr/${triplet}/lib)

# 32-bit x86 with Debian's i686-linux-gnu cross toolchain (g++-i686-linux-gnu).
# An x86-64 kernel runs the programs natively; the "emulator" is only the
# target's own dynamic loader, which the build machine has under
# /usr/i686-linux-gnu rather than at the path the programs name.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(triplet i686-linux-gnu)
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    /usr/${triplet}/lib/ld-linux.so.2 --library-path /usr/${triplet}/lib)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

# What Debian's cross toolchains (g++-<triplet>) have in common, for the
# toolchain files beside this one: each sets CMAKE_SYSTEM_PROCESSOR, triplet
# and either qemu (the qemu-user program's suffix, e.g. arm for qemu-arm) or,
# for a target the build machine runs itself, CMAKE_CROSSCOMPILING_EMULATOR;
# then it includes this file.
set(CMAKE_SYSTEM_NAME Linux)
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
# qemu-user (package qemu-user) runs the programs; -L: where they find the
# target's loader and libraries.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${qemu} -L /usr/${triplet})
endif()

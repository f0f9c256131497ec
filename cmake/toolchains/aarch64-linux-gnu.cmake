# 64-bit Arm (Debian arm64), with Debian's cross toolchain
# g++-aarch64-linux-gnu; the tests run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(triplet aarch64-linux-gnu)
set(qemu aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

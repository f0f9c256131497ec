# 64-bit LoongArch (Debian loong64), with Debian's cross toolchain
# g++-loongarch64-linux-gnu; the tests run under qemu-loongarch64.
set(CMAKE_SYSTEM_PROCESSOR loongarch64)
set(triplet loongarch64-linux-gnu)
set(qemu loongarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

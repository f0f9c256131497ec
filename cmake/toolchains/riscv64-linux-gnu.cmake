# 64-bit RISC-V (Debian riscv64), with Debian's cross toolchain
# g++-riscv64-linux-gnu; the tests run under qemu-riscv64.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(triplet riscv64-linux-gnu)
set(qemu riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

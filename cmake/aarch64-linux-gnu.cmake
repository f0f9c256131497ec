# Cross build for 64-bit Arm with Debian's aarch64-linux-gnu toolchain
# (g++-aarch64-linux-gnu); the tests run under qemu-user (qemu-user).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(triplet aarch64-linux-gnu)
# -L: where the emulated programs find the target's loader and libraries.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${triplet})
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)

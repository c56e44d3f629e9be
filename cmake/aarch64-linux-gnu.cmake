# Cross build for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu. The programs are
# linked statically (KESTRANE_STATIC, CMakeLists.txt): they need no library of the ARM
# system, and qemu-aarch64 runs them on the build machine without a sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# What runs an ARM program on the build machine, should a configure check need to.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)

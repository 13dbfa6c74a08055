# Cross build for Linux on CROSS_TRIPLE with Debian's cross compilers
# (g++-TRIPLE); the programs and tests run under qemu-user, which loads the
# target's libraries from /usr/TRIPLE, so no binfmt registration is needed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${CROSS_PROCESSOR})

set(CMAKE_C_COMPILER ${CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(CROSS_QEMU qemu-${CROSS_QEMU_ARCH} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CROSS_QEMU} -L /usr/${CROSS_TRIPLE})

# The host's GoogleTest is built for the host: build the target's from the
# sources Debian's googletest package installs.
set(SPLICER_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources to build for the target")

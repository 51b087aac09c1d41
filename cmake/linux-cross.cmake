# What the toolchain files of the ARM builds share: Debian's cross compilers
# for TOLVANE_TRIPLE, with the target's C and C++ libraries in their own tree
# (/usr/TRIPLE), and TOLVANE_QEMU (qemu-user) to run the tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_LIBRARY_ARCHITECTURE ${TOLVANE_TRIPLE})
set(CMAKE_C_COMPILER ${TOLVANE_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TOLVANE_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${TOLVANE_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Tests run the programs under qemu-user, its libraries from the cross
# compiler's tree.
set(CMAKE_CROSSCOMPILING_EMULATOR ${TOLVANE_QEMU} -L /usr/${TOLVANE_TRIPLE})

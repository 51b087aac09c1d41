# Cross-builds the four programs for Debian's armhf architecture with the
# cross compilers of Debian (package g++-arm-linux-gnueabihf). Tests run under
# qemu-user.
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TOLVANE_TRIPLE arm-linux-gnueabihf)
set(TOLVANE_QEMU qemu-arm-static)
set(TOLVANE_DEB_ARCHITECTURE armhf)  # the Debian architecture of the package
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

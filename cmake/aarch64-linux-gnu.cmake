# Cross-builds the four programs for Debian's arm64 architecture with the
# cross compilers of Debian (package g++-aarch64-linux-gnu). Tests run under
# qemu-user.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TOLVANE_TRIPLE aarch64-linux-gnu)
set(TOLVANE_QEMU qemu-aarch64-static)
set(TOLVANE_DEB_ARCHITECTURE arm64)  # the Debian architecture of the package
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)

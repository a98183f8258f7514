# The general libraries that the unzip library carries inside itself, kept
# unchanged in third_party/ with their licences: built here, for the unzip
# library, so that it fits its slot in the installer image (and by fuzz/, so
# that its inflate is the one fuzzed). The other programs and the host tools
# use the system's zlib.
#
# zlib (third_party/Zlib.cmake, which checks the sources against their pinned
# sums) small: -Os, about half the size of the prebuilt library, the two inner
# loops (inffast.c, crc32.c) for speed.
include(${CMAKE_SOURCE_DIR}/third_party/Zlib.cmake)
if(WIN32 AND NOT TARGET unzdll_zlib)
    kelvane_vendored_zlib(unzdll_zlib)
    # No unwind tables: nothing unwinds through C code, and the slot is small.
    target_compile_options(unzdll_zlib PRIVATE -Os -ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables)
    set_source_files_properties(${KELVANE_ZLIB_DIR}/inffast.c ${KELVANE_ZLIB_DIR}/crc32.c PROPERTIES COMPILE_OPTIONS -O2)
endif()

# The general libraries that the unzip library carries inside itself, kept
# unchanged in third_party/ with their licences: built here, for the unzip
# library only, so that it fits its slot in the installer image. The other
# programs and the host tools use the system's zlib.
#
# zlib's inflate and CRC-32, without the gzip wrapper (the zip format has its
# own headers): small (-Os, about half the size of the prebuilt library), the
# two inner loops (inffast.c, crc32.c) for speed.
set(KELVANE_THIRD_PARTY ${CMAKE_SOURCE_DIR}/third_party)
if(WIN32 AND NOT TARGET unzdll_zlib)
    set(dir ${KELVANE_THIRD_PARTY}/zlib)
    add_library(unzdll_zlib STATIC ${dir}/adler32.c ${dir}/crc32.c ${dir}/inffast.c ${dir}/inflate.c
                                   ${dir}/inftrees.c ${dir}/zutil.c)
    target_compile_definitions(unzdll_zlib PRIVATE NO_GZIP)
    # No unwind tables: nothing unwinds through C code, and the slot is small.
    target_compile_options(unzdll_zlib PRIVATE -Os -ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables)
    set_source_files_properties(${dir}/inffast.c ${dir}/crc32.c PROPERTIES COMPILE_OPTIONS -O2)
    target_include_directories(unzdll_zlib SYSTEM PUBLIC ${dir})
endif()

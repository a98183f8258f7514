# zlib's inflate and CRC-32 from the vendored sources, without the gzip
# wrapper (the zip format has its own headers):
#   kelvane_vendored_zlib(TARGET)
# makes a static library TARGET whose users compile against the vendored
# zlib.h. Its sources are checked against their pinned SHA-256 sums
# (zlib.sha256) before they are compiled: the build fails naming the file that
# differs. The caller adds its own compile options.
set(KELVANE_ZLIB_DIR ${CMAKE_CURRENT_LIST_DIR}/zlib)
set(KELVANE_ZLIB_PINS ${CMAKE_CURRENT_LIST_DIR}/zlib.sha256)
set(KELVANE_CHECK_PINS ${CMAKE_CURRENT_LIST_DIR}/CheckPins.cmake)

function(kelvane_vendored_zlib target)
    set(dir ${KELVANE_ZLIB_DIR})
    if(NOT TARGET kelvane_zlib_pins)
        # Every file of the folder, so that a changed, removed or added one
        # runs the check again (an added one through the glob's own check).
        file(GLOB vendored CONFIGURE_DEPENDS ${dir}/*)
        set(stamp ${CMAKE_BINARY_DIR}/third_party/zlib-pins.checked)
        add_custom_command(OUTPUT ${stamp}
            COMMAND ${CMAKE_COMMAND} -DLIST=${KELVANE_ZLIB_PINS} -DDIR=${dir} -DSTAMP=${stamp} -P ${KELVANE_CHECK_PINS}
            DEPENDS ${KELVANE_ZLIB_PINS} ${KELVANE_CHECK_PINS} ${vendored}
            COMMENT "Checking the vendored zlib against its pinned SHA-256 sums"
            VERBATIM)
        add_custom_target(kelvane_zlib_pins DEPENDS ${stamp})
    endif()
    add_library(${target} STATIC ${dir}/adler32.c ${dir}/crc32.c ${dir}/inffast.c ${dir}/inflate.c
                                 ${dir}/inftrees.c ${dir}/zutil.c)
    add_dependencies(${target} kelvane_zlib_pins)
    target_compile_definitions(${target} PRIVATE NO_GZIP)
    target_include_directories(${target} SYSTEM PUBLIC ${dir})
endfunction()

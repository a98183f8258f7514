# Checks a vendored folder against its list of SHA-256 sums, in the format of
# `sha256sum` (the sum, two blanks, the file's name inside the folder):
#   cmake -DLIST=third_party/zlib.sha256 -DDIR=third_party/zlib [-DSTAMP=file] -P CheckPins.cmake
# Fails naming every file whose bytes differ from the list, every listed file
# that is missing and every file in the folder that the list does not name.
# STAMP, if given, is touched when everything matches (for the build's rule).
cmake_minimum_required(VERSION 3.25)
foreach(var LIST DIR)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "CheckPins.cmake: -D${var}=... is missing")
    endif()
endforeach()

file(STRINGS "${LIST}" lines)
set(problems "")
set(listed "")
foreach(line IN LISTS lines)
    if(NOT line MATCHES "^([0-9a-f]+)  ([^/]+)$")
        message(FATAL_ERROR "${LIST}: not a line of `sha256sum`: '${line}'")
    endif()
    set(pinned ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    list(APPEND listed "${name}")
    if(NOT EXISTS "${DIR}/${name}")
        list(APPEND problems "${DIR}/${name} is missing")
        continue()
    endif()
    file(SHA256 "${DIR}/${name}" actual)
    if(NOT actual STREQUAL pinned)
        list(APPEND problems "${DIR}/${name} differs from its pinned SHA-256 (${pinned}, now ${actual})")
    endif()
endforeach()
if(NOT listed)
    message(FATAL_ERROR "${LIST} pins no file")
endif()

file(GLOB present RELATIVE "${DIR}" "${DIR}/*")
foreach(name IN LISTS present)
    if(NOT name IN_LIST listed)
        list(APPEND problems "${DIR}/${name} is not pinned in ${LIST}")
    endif()
endforeach()

if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "The vendored files are not the ones imported:\n  ${text}\n"
                        "A deliberate update of the vendored sources writes the list anew (sha256sum * in the folder).")
endif()
if(DEFINED STAMP)
    file(TOUCH "${STAMP}")
endif()

# Writes DIRECTORY/SHA256SUMS for FILES (names in DIRECTORY) in the format that
# "sha256sum -c SHA256SUMS" checks.
#   cmake -D DIRECTORY=dist/win32 -D "FILES=Kelvane.exe;Morrant.exe" -P Checksums.cmake
set(lines "")
foreach(name IN LISTS FILES)
    if(NOT EXISTS "${DIRECTORY}/${name}")
        message(FATAL_ERROR "Checksums: ${DIRECTORY}/${name} is missing")
    endif()
    file(SHA256 "${DIRECTORY}/${name}" hash)
    string(APPEND lines "${hash}  ${name}\n")
endforeach()
file(WRITE "${DIRECTORY}/SHA256SUMS.partial" "${lines}")
file(RENAME "${DIRECTORY}/SHA256SUMS.partial" "${DIRECTORY}/SHA256SUMS")

# The distributor's settings for a build of Kelvane and Morrant, in one file.
# Copy it, change what is yours, and pass the copy to the build:
#
#   KELVANE_SETTINGS=path/to/settings.cmake scripts/build.sh
#
# It is a CMake initial cache (cmake -C), read again on every configuration.
# FORCE makes a changed value reach a build tree that already exists; a
# setting removed from the file keeps its last value there (set it empty, or
# remove build/ to start afresh). Values may hold blanks and umlauts.

# Shown in the installer's failure text and in the version resources.
set(KELVANE_WEB_ADDRESS "www.example.org" CACHE STRING "" FORCE)
set(KELVANE_CONTACT_EMAIL "support@example.org" CACHE STRING "" FORCE)
# Version resources of both programs: CompanyName and LegalCopyright.
set(KELVANE_MAKER "Kelvane-Projekt" CACHE STRING "" FORCE)
set(KELVANE_LEGAL_NOTICE "Copyright (C) 2026 Kelvane-Projekt" CACHE STRING "" FORCE)

# A directory with the real engine 5.0 distribution files to ship instead of
# the stand-in files (empty: the stand-ins).
set(KELVANE_ENGINE_DISTRIBUTION "" CACHE PATH "" FORCE)

# Signing (empty: unsigned, the default). Either a PKCS#12 file ...
set(KELVANE_SIGN_PKCS12 "" CACHE FILEPATH "" FORCE)
# ... or a PEM certificate (chain) with its PEM key. Absolute paths.
set(KELVANE_SIGN_CERTIFICATE "" CACHE FILEPATH "" FORCE)
set(KELVANE_SIGN_KEY "" CACHE FILEPATH "" FORCE)
# The key's password is never written here: the build reads it from this
# environment variable, e.g. KELVANE_SIGN_PASSWORD=... scripts/build.sh
set(KELVANE_SIGN_PASSWORD_VARIABLE "KELVANE_SIGN_PASSWORD" CACHE STRING "" FORCE)
# An RFC 3161 time-stamp server keeps the signature valid after the
# certificate expires; the build then needs the network.
set(KELVANE_SIGN_TIMESTAMP_URL "" CACHE STRING "" FORCE)

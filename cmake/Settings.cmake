# Settings of whoever builds and distributes the installer. They feed the user
# texts, the version resources and the payload from this one place. A
# distributor keeps them in one file, passed to CMake as an initial cache
# (settings.example.cmake shows every one).
set(KELVANE_WEB_ADDRESS "www.example.org" CACHE STRING "Distributor's web address shown in the texts")
set(KELVANE_CONTACT_EMAIL "support@example.org" CACHE STRING "Developer's contact e-mail address")
set(KELVANE_MAKER "Kelvane-Projekt" CACHE STRING "CompanyName of the version resources")
set(KELVANE_LEGAL_NOTICE "Copyright (C) 2026 Kelvane-Projekt" CACHE STRING "LegalCopyright of the version resources")
set(KELVANE_ENGINE_DISTRIBUTION "" CACHE PATH
    "Directory with a real engine 5.0 distribution to ship instead of the stand-in files")

configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildSettings.h.in ${CMAKE_BINARY_DIR}/generated/BuildSettings.h @ONLY)
if(WIN32)
    # The settings arrive as UTF-8; windres would read them as code page 1252
    # and turn "Müller GmbH" into mojibake in the version resources.
    string(APPEND CMAKE_RC_FLAGS " --codepage=65001")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/Signing.cmake)

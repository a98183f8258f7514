# Settings of whoever builds and distributes the installer. They feed the user
# texts and the version resources from this one place.
set(KELVANE_WEB_ADDRESS "www.example.org" CACHE STRING "Distributor's web address shown in the texts")
set(KELVANE_CONTACT_EMAIL "support@example.org" CACHE STRING "Developer's contact e-mail address")
set(KELVANE_MAKER "Kelvane-Projekt" CACHE STRING "CompanyName of the version resources")
set(KELVANE_LEGAL_NOTICE "Copyright (C) 2026 Kelvane-Projekt" CACHE STRING "LegalCopyright of the version resources")

configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildSettings.h.in ${CMAKE_BINARY_DIR}/generated/BuildSettings.h @ONLY)

# Signing of the deliverables with osslsigncode (scripts/sign.sh). Off unless a
# certificate is given: either a PKCS#12 file, or a PEM certificate (chain) and
# its PEM key. The key's password is never a setting: the build reads it from
# the environment variable named here, so it stays out of the cache and the
# repository.
set(KELVANE_SIGN_PKCS12 "" CACHE FILEPATH "PKCS#12 file with the signing certificate and key (empty: no signing)")
set(KELVANE_SIGN_CERTIFICATE "" CACHE FILEPATH "PEM signing certificate (chain); needs KELVANE_SIGN_KEY")
set(KELVANE_SIGN_KEY "" CACHE FILEPATH "PEM private key of KELVANE_SIGN_CERTIFICATE")
set(KELVANE_SIGN_PASSWORD_VARIABLE "KELVANE_SIGN_PASSWORD" CACHE STRING
    "Environment variable that holds the key's password while the build runs")
set(KELVANE_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp server (empty: no time stamp)")

set(KELVANE_SIGNING OFF)
set(kelvane_sign_credentials)
if(KELVANE_SIGN_PKCS12 AND (KELVANE_SIGN_CERTIFICATE OR KELVANE_SIGN_KEY))
    message(FATAL_ERROR "Signing: set either KELVANE_SIGN_PKCS12 or KELVANE_SIGN_CERTIFICATE and KELVANE_SIGN_KEY, not both")
elseif(KELVANE_SIGN_PKCS12)
    set(kelvane_sign_credentials --pkcs12 ${KELVANE_SIGN_PKCS12})
elseif(KELVANE_SIGN_CERTIFICATE OR KELVANE_SIGN_KEY)
    if(NOT (KELVANE_SIGN_CERTIFICATE AND KELVANE_SIGN_KEY))
        message(FATAL_ERROR "Signing: KELVANE_SIGN_CERTIFICATE and KELVANE_SIGN_KEY go together")
    endif()
    set(kelvane_sign_credentials --cert ${KELVANE_SIGN_CERTIFICATE} --key ${KELVANE_SIGN_KEY})
endif()
if(kelvane_sign_credentials)
    foreach(file IN ITEMS ${KELVANE_SIGN_PKCS12} ${KELVANE_SIGN_CERTIFICATE} ${KELVANE_SIGN_KEY})
        if(NOT IS_ABSOLUTE "${file}" OR NOT EXISTS "${file}")
            message(FATAL_ERROR "Signing: ${file} does not exist (give an absolute path)")
        endif()
    endforeach()
    find_program(KELVANE_OSSLSIGNCODE osslsigncode)
    if(NOT KELVANE_OSSLSIGNCODE)
        message(FATAL_ERROR "Signing: osslsigncode is missing (scripts/setup.sh installs it)")
    endif()
    set(KELVANE_SIGNING ON)
endif()

# Adds a build step that writes a signed copy of `input` to `output`; the
# description is what Windows shows as the program's name in its prompts.
# Further arguments are targets or files the step depends on.
function(kelvane_sign input output description)
    kelvane_signing_step("${CMAKE_SOURCE_DIR}/scripts/sign.sh" ${input} ${output} ${description} ${ARGN})
endfunction()

# The same for the unzip library, which must fill its slot in the installer
# image signed: it is padded to the slot less its signature's room first
# (scripts/sign-to-slot.sh, with the host tools' kelvane-assemble).
function(kelvane_sign_to_slot input output description)
    set(assemble ${KELVANE_HOST_TOOLS_DIR}/tools/kelvane-assemble)
    kelvane_signing_step("${CMAKE_SOURCE_DIR}/scripts/sign-to-slot.sh;--assemble;${assemble}"
        ${input} ${output} ${description} ${CMAKE_SOURCE_DIR}/scripts/sign.sh ${assemble} ${ARGN})
endfunction()

# Both: `command` is the script with its own first arguments (a list).
function(kelvane_signing_step command input output description)
    list(GET command 0 script)
    set(timestamp)
    if(KELVANE_SIGN_TIMESTAMP_URL)
        set(timestamp --timestamp ${KELVANE_SIGN_TIMESTAMP_URL})
    endif()
    add_custom_command(OUTPUT ${output}
        COMMAND ${command} ${kelvane_sign_credentials}
            --password-variable ${KELVANE_SIGN_PASSWORD_VARIABLE} ${timestamp} --description ${description}
            ${input} ${output}
        DEPENDS ${input} ${script} ${KELVANE_SIGN_PKCS12} ${KELVANE_SIGN_CERTIFICATE} ${KELVANE_SIGN_KEY} ${ARGN}
        COMMENT "Signing ${description}"
        VERBATIM)
endfunction()

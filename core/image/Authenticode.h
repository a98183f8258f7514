// Who signed an image: the signer of an Authenticode signature, read from its
// PKCS#7 signed data, for people who check an installer image. This reads
// names only; whether the signature holds is for a verifier (osslsigncode
// verify, Windows itself) to say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

class SignatureFormatError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A certificate's subject and issuer as "CN=..., O=...".
struct SignerName {
    std::string subject;
    std::string issuer;
};

// The signer of the signed data in `data` (a certificate table entry's
// content): the certificate among those it carries that its signer
// information names by issuer and serial number. Throws SignatureFormatError
// when the data is no PKCS#7 signed data, or carries no certificate of the
// signer.
SignerName AuthenticodeSigner(const std::uint8_t* data, std::size_t size);

// The signer of each Authenticode signature in the PE image `image` (an
// image that carries none: empty). Throws PeFormatError or
// SignatureFormatError for a table or signature that cannot be read.
std::vector<SignerName> ImageSigners(const std::vector<std::uint8_t>& image);

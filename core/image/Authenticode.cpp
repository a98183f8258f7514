#include "core/image/Authenticode.h"

#include "core/image/PeImage.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint8_t kSequence = 0x30, kSet = 0x31, kInteger = 0x02, kObjectId = 0x06;
constexpr std::uint8_t kContext0 = 0xA0, kContext1 = 0xA1;  // [0] and [1], constructed

// 1.2.840.113549.1.7.2, PKCS#7 signed data.
constexpr std::uint8_t kSignedDataOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};

// One DER element: its tag, the whole encoding, and its content.
struct Element {
    std::uint8_t tag = 0;
    const std::uint8_t* encoding = nullptr;
    std::size_t encodingSize = 0;
    const std::uint8_t* content = nullptr;
    std::size_t size = 0;

    bool operator==(const Element& other) const {
        return encodingSize == other.encodingSize && std::memcmp(encoding, other.encoding, encodingSize) == 0;
    }
};

// Reads the elements of a stretch of DER one after the other.
class Reader {
  public:
    Reader(const std::uint8_t* data, std::size_t size) : at_(data), end_(data + size) {}
    explicit Reader(const Element& constructed) : Reader(constructed.content, constructed.size) {}

    bool AtEnd() const { return at_ == end_; }
    std::uint8_t PeekTag() const {
        if (AtEnd())
            throw SignatureFormatError("the signature ends early");
        return *at_;
    }

    Element Next() {
        Element element;
        element.encoding = at_;
        element.tag = PeekTag();
        ++at_;
        if (AtEnd())
            throw SignatureFormatError("the signature ends early");
        std::size_t length = *at_++;
        if (length & 0x80) {
            // Long form; DER has no indefinite length (0x80 alone).
            const std::size_t bytes = length & 0x7F;
            if (bytes == 0 || bytes > 4 || static_cast<std::size_t>(end_ - at_) < bytes)
                throw SignatureFormatError("the signature holds a length it cannot have");
            length = 0;
            for (std::size_t i = 0; i < bytes; ++i)
                length = length << 8 | *at_++;
        }
        if (static_cast<std::size_t>(end_ - at_) < length)
            throw SignatureFormatError("the signature ends early");
        element.content = at_;
        element.size = length;
        at_ += length;
        element.encodingSize = static_cast<std::size_t>(at_ - element.encoding);
        return element;
    }

    Element Next(std::uint8_t tag) {
        const Element element = Next();
        if (element.tag != tag)
            throw SignatureFormatError("the signature is not PKCS#7 signed data as Authenticode makes it");
        return element;
    }

  private:
    const std::uint8_t* at_;
    const std::uint8_t* end_;
};

std::string DottedOid(const Element& oid) {
    if (oid.size == 0)
        return "?";
    std::string text = std::to_string(oid.content[0] / 40);
    text += '.';
    text += std::to_string(oid.content[0] % 40);
    std::uint64_t value = 0;
    for (std::size_t i = 1; i < oid.size; ++i) {
        value = value << 7 | (oid.content[i] & 0x7F);
        if ((oid.content[i] & 0x80) == 0) {
            text += '.';
            text += std::to_string(value);
            value = 0;
        }
    }
    return text;
}

// The short names of the attributes that certificates' names usually hold.
std::string AttributeName(const Element& oid) {
    static const struct {
        std::uint8_t last;
        const char* name;
    } kNames[] = {{3, "CN"}, {6, "C"}, {7, "L"}, {8, "ST"}, {10, "O"}, {11, "OU"}};
    if (oid.size == 3 && oid.content[0] == 0x55 && oid.content[1] == 0x04) {  // 2.5.4.x
        for (const auto& known : kNames) {
            if (oid.content[2] == known.last)
                return known.name;
        }
    }
    return DottedOid(oid);
}

void AppendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// A name's value as UTF-8: UTF8String as it is, the 8-bit strings as Latin-1,
// BMPString from UTF-16 (surrogates shown as they are not: "?").
std::string ValueText(const Element& value) {
    constexpr std::uint8_t kUtf8 = 0x0C, kPrintable = 0x13, kT61 = 0x14, kIa5 = 0x16, kBmp = 0x1E;
    std::string text;
    switch (value.tag) {
        case kUtf8:
            return std::string(reinterpret_cast<const char*>(value.content), value.size);
        case kPrintable:
        case kT61:
        case kIa5:
            for (std::size_t i = 0; i < value.size; ++i)
                AppendUtf8(text, value.content[i]);
            return text;
        case kBmp:
            for (std::size_t i = 0; i + 1 < value.size; i += 2) {
                const std::uint32_t c = std::uint32_t{value.content[i]} << 8 | value.content[i + 1];
                AppendUtf8(text, c >= 0xD800 && c < 0xE000 ? '?' : c);
            }
            return text;
        default:
            return "?";
    }
}

// A name (SEQUENCE OF SET OF {type, value}) as "CN=..., O=...", in its order.
std::string NameText(const Element& name) {
    std::string text;
    for (Reader names(name); !names.AtEnd();) {
        for (Reader set(names.Next(kSet)); !set.AtEnd();) {
            Reader attribute(set.Next(kSequence));
            const Element type = attribute.Next(kObjectId);
            const Element value = attribute.Next();
            if (!text.empty())
                text += ", ";
            text += AttributeName(type) + "=" + ValueText(value);
        }
    }
    return text;
}

}  // namespace

SignerName AuthenticodeSigner(const std::uint8_t* data, std::size_t size) {
    Reader outer(data, size);
    Reader contentInfo(outer.Next(kSequence));
    const Element type = contentInfo.Next(kObjectId);
    if (type.size != sizeof kSignedDataOid || std::memcmp(type.content, kSignedDataOid, type.size) != 0)
        throw SignatureFormatError("the signature is no PKCS#7 signed data");
    Reader explicitContent(contentInfo.Next(kContext0));
    Reader signedData(explicitContent.Next(kSequence));
    signedData.Next(kInteger);   // version
    signedData.Next(kSet);       // digest algorithms
    signedData.Next(kSequence);  // the signed content: the image's digest
    std::vector<Element> certificates;
    if (signedData.PeekTag() == kContext0) {
        for (Reader set(signedData.Next()); !set.AtEnd();)
            certificates.push_back(set.Next(kSequence));
    }
    if (signedData.PeekTag() == kContext1)
        signedData.Next();  // revocation lists
    Reader signerInfos(signedData.Next(kSet));
    Reader signerInfo(signerInfos.Next(kSequence));
    signerInfo.Next(kInteger);  // version
    // Authenticode names its signer by issuer and serial number.
    Reader issuerAndSerial(signerInfo.Next(kSequence));
    const Element issuer = issuerAndSerial.Next(kSequence);
    const Element serial = issuerAndSerial.Next(kInteger);

    for (const Element& certificate : certificates) {
        Reader fields(Reader(certificate).Next(kSequence));  // the certificate's signed part
        if (fields.PeekTag() == kContext0)
            fields.Next();  // version
        const Element certificateSerial = fields.Next(kInteger);
        fields.Next(kSequence);  // signature algorithm
        const Element certificateIssuer = fields.Next(kSequence);
        fields.Next(kSequence);  // validity
        const Element subject = fields.Next(kSequence);
        if (certificateSerial == serial && certificateIssuer == issuer)
            return {NameText(subject), NameText(issuer)};
    }
    throw SignatureFormatError("the signature carries no certificate of its signer");
}

std::vector<SignerName> ImageSigners(const std::vector<std::uint8_t>& image) {
    const PeInfo info = ParsePe(image);
    std::vector<SignerName> signers;
    if (info.certificateTable.Empty())
        return signers;
    for (const PeCertificate& certificate : PeCertificates(image, info.certificateTable)) {
        if (certificate.revision != kPeCertificateRevision2 || certificate.type != kPeCertificatePkcsSignedData)
            throw SignatureFormatError("a certificate table entry is no Authenticode signature");
        signers.push_back(AuthenticodeSigner(image.data() + certificate.ContentOffset(), certificate.ContentSize()));
    }
    return signers;
}

// SHA-256, small and platform-neutral: the host tools record the digests of
// the installer's parts and the installer checks them with the same code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
  public:
    Sha256();
    void Update(const void* data, std::size_t size);
    Sha256Digest Finish();  // the hash is used up afterwards

  private:
    void Block(const std::uint8_t* block);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;  // in bytes
};

Sha256Digest Sha256Of(const void* data, std::size_t size);

// Lower-case hexadecimal, as sha256sum prints it.
std::string DigestHex(const Sha256Digest& digest);

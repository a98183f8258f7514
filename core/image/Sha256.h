// SHA-256, small and platform-neutral: the host tools record the digests of
// the installer's parts and the installer checks them with the same code. On
// an x86 processor with the SHA instructions (asked at run time) the blocks
// go through them, about ten times as fast; elsewhere through portable code,
// which is also the reference the tests hold the fast code to.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

using Sha256Digest = std::array<std::uint8_t, 32>;

// The code that computes the blocks.
enum class Sha256Code {
    Portable,
    ProcessorInstructions,  // x86 SHA extensions with SSSE3 and SSE4.1
};

// Whether this processor runs Sha256Code::ProcessorInstructions.
bool ProcessorHasSha256Instructions();

class Sha256 {
  public:
    Sha256();  // the fastest code this processor runs
    // The given code; ProcessorInstructions where the processor lacks them is
    // a std::invalid_argument.
    explicit Sha256(Sha256Code code);
    void Update(const void* data, std::size_t size);
    Sha256Digest Finish();  // the hash is used up afterwards

    // Computes `count` whole 64-byte blocks into `state`.
    using BlockFunction = void (*)(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count);

  private:
    BlockFunction blocks_;
    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;  // in bytes
};

Sha256Digest Sha256Of(const void* data, std::size_t size);

// Lower-case hexadecimal, as sha256sum prints it.
std::string DigestHex(const Sha256Digest& digest);

// SHA-256, computed by the platform's own cryptography: OpenSSL's libcrypto
// on Linux, CNG on Windows.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::size_t kSha256HexDigits = 64;
// The start of a SHA-256 that a person reads to tell images apart.
inline constexpr std::size_t kShortSha256Digits = 12;

// A message hashed piece by piece, so that a file need not be held whole.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // Adds the next bytes of the message.
    void Add(std::string_view bytes);
    // The digest of everything added, as 64 lowercase hexadecimal digits;
    // empty when the platform could not compute it. Ends the hash: nothing
    // may be added after it.
    std::string HexDigest();

  private:
    std::optional<std::array<std::uint8_t, 32>> Finish();

    struct State;
    std::unique_ptr<State> state_;
};

// 64 hexadecimal digits, in either case: how a SHA-256 is written.
bool IsSha256Hex(std::string_view text);
// A written SHA-256 as HexDigest gives it: in lower case.
std::string LowercaseSha256Hex(std::string_view text);

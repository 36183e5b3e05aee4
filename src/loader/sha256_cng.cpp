/*
 * Computes SHA-256 through Windows CNG. The constructor opens the provider and then a hash on it,
 * Add feeds that hash and Finish takes the digest. They share one failed flag: once it is set, Add
 * does nothing and Finish gives no digest.
 */
#include <windows.h>
// After windows.h, which it builds on.
#include <bcrypt.h>

#include <algorithm>

#include "sha256.h"

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool failed = false;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    // The || stops at the first failure, so no hash is created on a provider that did not open.
    state_->failed = !BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(
                         &state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
                     !BCRYPT_SUCCESS(BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0,
                                                      nullptr, 0, 0));
}

Sha256::~Sha256() {
    // The hash goes before the provider it was created from.
    if (state_->hash != nullptr) BCryptDestroyHash(state_->hash);
    if (state_->algorithm != nullptr) BCryptCloseAlgorithmProvider(state_->algorithm, 0);
}

void Sha256::Add(std::string_view bytes) {
    // CNG counts bytes in a ULONG.
    constexpr std::size_t kMostAtOnce = 1u << 30;
    while (!state_->failed && !bytes.empty()) {
        // A piece of 2.5 GiB goes in as 1, 1 and 0.5 GiB.
        const std::size_t size = std::min(bytes.size(), kMostAtOnce);
        auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
        state_->failed =
            !BCRYPT_SUCCESS(BCryptHashData(state_->hash, data, static_cast<ULONG>(size), 0));
        bytes.remove_prefix(size);
    }
}

std::optional<std::array<std::uint8_t, 32>> Sha256::Finish() {
    std::array<std::uint8_t, 32> digest{};
    const bool finished =
        !state_->failed && BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, digest.data(),
                                                           static_cast<ULONG>(digest.size()), 0));
    state_->failed = true;  // a finished hash takes nothing more
    if (!finished) return std::nullopt;
    return digest;
}

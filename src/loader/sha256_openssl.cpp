/*
 * Computes SHA-256 with OpenSSL's EVP interface: the constructor sets up one context, Add feeds it
 * and Finish takes the digest, and a failure at any step sticks, so that no digest comes out.
 */
#include <openssl/evp.h>

#include "sha256.h"

struct Sha256::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool failed = context == nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    if (!state_->failed) {
        state_->failed = EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1;
    }
}

// EVP_MD_CTX_free accepts null, so a context that could not be allocated needs no check.
Sha256::~Sha256() { EVP_MD_CTX_free(state_->context); }

void Sha256::Add(std::string_view bytes) {
    if (state_->failed) return;
    state_->failed = EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1;
}

std::optional<std::array<std::uint8_t, 32>> Sha256::Finish() {
    std::array<std::uint8_t, 32> digest{};
    unsigned int size = 0;
    const bool finished = !state_->failed &&
                          EVP_DigestFinal_ex(state_->context, digest.data(), &size) == 1 &&
                          size == digest.size();
    state_->failed = true;  // a finished context takes nothing more
    if (!finished) return std::nullopt;
    return digest;
}

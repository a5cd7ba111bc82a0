/*
 * Seals a text under a scope's key with AES-256-GCM and opens it again. EncryptFormValue builds
 * one buffer of nonce, ciphertext and tag, then writes it as Base64 behind the prefix;
 * DecryptFormValue takes those steps backwards and returns text only when the tag agrees. Both
 * must derive key and additional data from the scope in the same way, or stored values no longer
 * open.
 */
#include "Foundation/FormValue.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "Foundation/DebugLog.h"
#include "Foundation/Error.h"
#include "Foundation/TextConvert.h"
#include "Linux/FormKeyStore.h"

namespace {

// Also the start of the additional data, so changing it makes values already stored unreadable.
constexpr std::string_view kPrefix = "v1:";
// Twelve bytes is OpenSSL's default IV length for GCM, so neither cipher call sets one.
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;
constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// Wipes the key copy however the call ends.
struct KeyHolder {
    FormKey key;
    ~KeyHolder() { OPENSSL_cleanse(key.data(), key.size()); }
};

// Scopes that normalize alike share this text. The tag covers it, so a value sealed under one
// scope number does not open under another.
NarrowString AdditionalData(int scope) {
    return NarrowString(kPrefix) + std::to_string(CFileFormKeyStore::NormalizeScope(scope));
}

}  // namespace

int Base64DigitValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

NarrowString EncodeBase64(const unsigned char* bytes, std::size_t count) {
    NarrowString out;
    out.reserve((count + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += kDigits[(v >> 6) & 63];
        out += kDigits[v & 63];
    }
    // One or two bytes remain. The single byte 0x41 gives v = 0x410000, digits 16 and 16, and so
    // "QQ==".
    if (const std::size_t rest = count - i) {
        const unsigned v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += rest == 2 ? kDigits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::vector<unsigned char>> DecodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    // Non-empty text that passed the length test has at least four characters, so size - 2 is in
    // range.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::vector<unsigned char> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        const std::size_t digits = last ? 4 - padding : 4;
        unsigned v = 0;
        // Runs four times even in a padded group, so that the digits keep their bit positions. An
        // "=" anywhere but in the counted padding has no digit value and fails.
        for (std::size_t k = 0; k < 4; ++k) {
            int d = 0;
            if (k < digits) {
                d = Base64DigitValue(text[at + k]);
                if (d < 0) return std::nullopt;
            }
            v = (v << 6) | static_cast<unsigned>(d);
        }
        // "QQ==" gives v = 0x410000 and the one byte 0x41; "QR==" gives 0x411000 and is refused
        // below for its leftover bits.
        out.push_back(static_cast<unsigned char>(v >> 16));
        if (digits >= 3) out.push_back(static_cast<unsigned char>(v >> 8));
        if (digits == 4) out.push_back(static_cast<unsigned char>(v));
        // Canonical text leaves the bits the padding hides at zero.
        if ((digits == 2 && (v & 0xFFFF) != 0) || (digits == 3 && (v & 0xFF) != 0)) return std::nullopt;
    }
    return out;
}

UtfString EncryptFormValue(const UtfString& value, int scope) {
    KeyHolder holder{GetFormKeyStore()->GetKey(scope)};
    const NarrowString aad = AdditionalData(scope);
    std::vector<unsigned char> sealed(kNonceBytes + value.size() + kTagBytes);
    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    // The nonce must be fresh for each call, since GCM breaks when one repeats under the same key.
    // Additional data goes in before the text, with a null output, and the tag exists only after
    // the final step.
    const bool ok =
        context && RAND_bytes(sealed.data(), kNonceBytes) == 1 &&
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, holder.key.data(), sealed.data()) == 1 &&
        EVP_EncryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(aad.data()),
                          static_cast<int>(aad.size())) == 1 &&
        EVP_EncryptUpdate(context.get(), sealed.data() + kNonceBytes, &length, value.data(),
                          static_cast<int>(value.size())) == 1 &&
        EVP_EncryptFinal_ex(context.get(), sealed.data() + kNonceBytes + length, &length) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes,
                            sealed.data() + kNonceBytes + value.size()) == 1;
    if (!ok) {
        g_theLog.Log(kLogError, "EncryptFormValue: cipher failed\n");
        throw new CInternalError(kErrInternal, __FILE__, __LINE__);
    }
    return MakeUtf(NarrowString(kPrefix) + EncodeBase64(sealed.data(), sealed.size()));
}

std::optional<UtfString> DecryptFormValue(const UtfString& text, int scope) {
    const std::string_view view(reinterpret_cast<const char*>(text.data()), text.size());
    if (view.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    const auto sealed = DecodeBase64(view.substr(kPrefix.size()));
    // Exactly 28 bytes is an empty value and passes; fewer would make the subtraction below wrap
    // around.
    if (!sealed || sealed->size() < static_cast<std::size_t>(kNonceBytes + kTagBytes)) return std::nullopt;
    const std::size_t plainBytes = sealed->size() - kNonceBytes - kTagBytes;

    KeyHolder holder{};
    // Without a key the value counts as unreadable, whereas EncryptFormValue lets the store's
    // error through. Errors are thrown as pointers, so the catcher must release them.
    try {
        holder.key = GetFormKeyStore()->GetKey(scope);
    } catch (CError* error) {
        CError::Delete(error);
        return std::nullopt;
    }
    const NarrowString aad = AdditionalData(scope);
    UtfString plain(plainBytes, 0);
    std::vector<unsigned char> tag(sealed->end() - kTagBytes, sealed->end());
    CipherContext context(EVP_CIPHER_CTX_new());
    int length = 0;
    // The text in plain is unproven until the final call has compared the tag, which must be set
    // before it.
    const bool ok =
        context &&
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, holder.key.data(), sealed->data()) == 1 &&
        EVP_DecryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(aad.data()),
                          static_cast<int>(aad.size())) == 1 &&
        EVP_DecryptUpdate(context.get(), plain.data(), &length, sealed->data() + kNonceBytes,
                          static_cast<int>(plainBytes)) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(context.get(), plain.data() + length, &length) == 1;
    // The UTF-8 check gets a pointer without a length, so zero bytes inside the text need their
    // own search.
    if (!ok || !IsValidUtf8(plain.c_str()) || plain.find('\0') != UtfString::npos) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::nullopt;
    }
    return plain;
}

// Protection of the form values and logins that recordings keep. A protected
// value reads "v1:" + Base64(nonce ‖ ciphertext ‖ tag): AES-256-GCM with a
// 96-bit random nonce, a 128-bit tag and the additional data "v1:" + scope,
// under the scope's key from the form key store. Scope 2 and every other scope
// (which counts as 1) have keys of their own.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "Foundation/EngineTypes.h"

// Throws CWriteError naming the key file when no key can be had.
UtfString EncryptFormValue(const UtfString& value, int scope);
// Nothing for text that is not a value protected under this scope's key
// (tampered, foreign, unprefixed, not Base64) or whose value is not UTF-8.
std::optional<UtfString> DecryptFormValue(const UtfString& text, int scope);

// The value of a Base64 digit, -1 for any other character.
int Base64DigitValue(char c);
// RFC 4648 Base64 with padding.
NarrowString EncodeBase64(const unsigned char* bytes, std::size_t count);
// Strict: only the alphabet, a length that is a multiple of four, padding only
// at the end and unused bits zero; anything else gives nothing.
std::optional<std::vector<unsigned char>> DecodeBase64(std::string_view text);

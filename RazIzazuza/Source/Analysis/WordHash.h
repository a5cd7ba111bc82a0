// Hashing for the word tables that every analysed word is looked up in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "Foundation/EngineTypes.h"

// FNV-1a over whole characters: words are short, so a per-character multiply
// beats the generic string hash's block mixing, and it takes a view, so a
// lookup needs no key of its own.
struct CWordHash {
    using is_transparent = void;
    std::size_t operator()(std::wstring_view word) const noexcept {
        std::uint64_t hash = 0xcbf29ce484222325ull;
        for (const wchar_t c : word) hash = (hash ^ static_cast<std::uint32_t>(c)) * 0x100000001b3ull;
        return static_cast<std::size_t>(hash ^ (hash >> 29));
    }
};

template <class Value>
using WordMap = std::unordered_map<WideString, Value, CWordHash, std::equal_to<>>;
using WordSet = std::unordered_set<WideString, CWordHash, std::equal_to<>>;

// Host half of the URL parser: domains, opaque hosts, IPv4 and IPv6 addresses and their
// serialization. CUrlParser::ParseHost is the entry; the rest is exposed for tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "Fetch/UrlParser.h"

class CUrlParseContext;

struct CIPv4Number {
    std::uint64_t m_value = 0;  // saturates at the largest value
    bool m_notDecimal = false;
};

using IPv6Address = std::array<std::uint16_t, 8>;

// Empty optional: not a number in its radix.
std::optional<CIPv4Number> ParseIPv4Number(const UtfString& text);
bool EndsInANumber(const UtfString& domain);
// 0 and the address, or UrlInvalidIPv4.
std::uint32_t ParseIPv4(CUrlParseContext& context, const UtfString& text,
                        std::uint32_t& address);
// 0 and the pieces, or UrlInvalidIPv6 / UrlInvalidIPv4 (inside an embedded IPv4 part).
std::uint32_t ParseIPv6(CUrlParseContext& context, const WideString& text,
                        IPv6Address& address);
// 0 and the percent-encoded host, or UrlInvalidHost.
std::uint32_t ParseOpaqueHost(CUrlParseContext& context, const WideString& text,
                              UtfString& output);
UtfString SerializeIPv4(std::uint32_t address);
UtfString SerializeIPv6(const IPv6Address& address);
bool IsForbiddenHostCodePoint(std::uint32_t codePoint);

#include "Foundation/TextConvert.h"

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <memory>
#include <utility>

// ---- CIconv -------------------------------------------------------------------------

CIconv::CIconv(const char* toCode, const char* fromCode) : m_cd(iconv_open(toCode, fromCode)) {}

CIconv::~CIconv() { Close(); }

CIconv::CIconv(CIconv&& other) noexcept : m_cd(std::exchange(other.m_cd, Invalid())) {}

CIconv& CIconv::operator=(CIconv&& other) noexcept {
    if (this != &other) {
        Close();
        m_cd = std::exchange(other.m_cd, Invalid());
    }
    return *this;
}

void CIconv::ResetState() const {
    if (IsOpen())
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
}

void CIconv::Close() {
    if (IsOpen())
        iconv_close(m_cd);
    m_cd = Invalid();
}

namespace {

// Converting into a reused per-thread buffer and copying out the exact result avoids
// both filling a worst-case buffer and leaving the result with a worst-case capacity.
class CScratch {
public:
    char* Data() { return m_data.get(); }
    std::size_t Size() const { return m_size; }
    // Grows to at least bytes, keeping the first keep bytes.
    void Reserve(std::size_t bytes, std::size_t keep) {
        if (bytes <= m_size)
            return;
        std::unique_ptr<char[]> grown(new char[bytes]);
        if (keep)
            std::memcpy(grown.get(), m_data.get(), keep);
        m_data = std::move(grown);
        m_size = bytes;
    }
    // A buffer grown for one huge text is not kept for the rest of the thread's life.
    void Trim() {
        if (m_size > kKeepLimit) {
            m_data.reset();
            m_size = 0;
        }
    }

private:
    static constexpr std::size_t kKeepLimit = 8u << 20;
    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0;
};

thread_local CScratch t_scratch;

// The descriptors for the engine's own two directions are opened once per thread;
// every pass starts by resetting the shift state, so reuse is invisible to callers.
struct CUtfDescriptors {
    CIconv m_toWide;
    CIconv m_toUtf8;
};
thread_local CUtfDescriptors t_descriptors;

iconv_t Utf8ToWideDescriptor() {
    CIconv& cd = t_descriptors.m_toWide;
    if (!cd.IsOpen())
        cd = CIconv(kIconvWideName, kIconvUtf8Name);
    return cd.Get();
}

iconv_t WideToUtf8Descriptor() {
    CIconv& cd = t_descriptors.m_toUtf8;
    if (!cd.IsOpen())
        cd = CIconv(kIconvUtf8Name, kIconvWideName);
    return cd.Get();
}

inline bool IsOpenDescriptor(iconv_t cd) { return cd != reinterpret_cast<iconv_t>(-1); }

// Runs cd over the whole input into t_scratch and answers the bytes written.
// Rejected input (EILSEQ, or EINVAL for a sequence cut off at the end) is skipped one
// unit at a time and the conversion goes on. A descriptor opened with "//IGNORE" skips
// by itself and reports EILSEQ once it has consumed everything; that counts as success.
std::size_t RunPass(iconv_t cd, const void* input, std::size_t byteCount, std::size_t skipUnit,
                    std::size_t initialRoom) {
    if (skipUnit == 0)
        skipUnit = 1;
    CScratch& out = t_scratch;
    out.Reserve(initialRoom < 64 ? 64 : initialRoom, 0);
    std::size_t written = 0;
    char* in = const_cast<char*>(static_cast<const char*>(input));
    std::size_t inLeft = byteCount;
    bool flushing = false;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    for (;;) {
        char* start = out.Data() + written;
        char* outPtr = start;
        std::size_t outLeft = out.Size() - written;
        const std::size_t inBefore = inLeft;
        std::size_t result = flushing ? iconv(cd, nullptr, nullptr, &outPtr, &outLeft)
                                      : iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        const int error = errno;
        written += static_cast<std::size_t>(outPtr - start);
        if (result != static_cast<std::size_t>(-1)) {
            if (flushing)
                break;
            flushing = true;  // write out any pending shift sequence
            continue;
        }
        if (error == E2BIG) {
            out.Reserve(out.Size() * 2, written);
            continue;
        }
        if (flushing)
            break;
        if (inLeft == 0) {
            flushing = true;
            continue;
        }
        if (error != EILSEQ && error != EINVAL)
            break;
        // Only skip when the call made no progress: "//IGNORE" descriptors can stop
        // part-way with input they would have skipped themselves on the next call.
        if (inLeft == inBefore && outPtr == start) {
            const std::size_t skip = skipUnit < inLeft ? skipUnit : inLeft;
            in += skip;
            inLeft -= skip;
        }
    }
    return written;
}

inline bool IsScalarValue(std::uint32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

template <class String>
String ScratchAs(std::size_t bytes) {
    using Unit = typename String::value_type;
    const Unit* data = reinterpret_cast<const Unit*>(t_scratch.Data());
    String result(data, bytes / sizeof(Unit));
    t_scratch.Trim();
    return result;
}

WideString Utf8BytesToWide(const unsigned char* bytes, std::size_t count) {
    if (count == 0)
        return WideString();
    iconv_t cd = Utf8ToWideDescriptor();
    if (!IsOpenDescriptor(cd))
        return WideString();
    return IconvUtf8ToWide(cd, bytes, count);
}

// Wide text without surrogates and values above U+10FFFF, which glibc would otherwise
// encode as (ill-formed) UTF-8 instead of rejecting them.
const wchar_t* ScalarValuesOnly(const wchar_t* chars, std::size_t& count, WideString& storage) {
    std::size_t i = 0;
    while (i < count && IsScalarValue(static_cast<std::uint32_t>(chars[i])))
        ++i;
    if (i == count)
        return chars;
    storage.assign(chars, i);
    for (; i < count; ++i)
        if (IsScalarValue(static_cast<std::uint32_t>(chars[i])))
            storage.push_back(chars[i]);
    count = storage.size();
    return storage.data();
}

NarrowString WideCharsToNarrow(const wchar_t* chars, std::size_t count) {
    if (count == 0)
        return NarrowString();
    WideString storage;
    chars = ScalarValuesOnly(chars, count, storage);
    if (count == 0)
        return NarrowString();
    iconv_t cd = WideToUtf8Descriptor();
    if (!IsOpenDescriptor(cd))
        return NarrowString();
    return IconvToUtf8String(cd, chars, count * sizeof(wchar_t), sizeof(wchar_t));
}

UtfString WideCharsToUtf(const wchar_t* chars, std::size_t count) {
    if (count == 0)
        return UtfString();
    if (count <= 23) {
        UtfString fast(count, 0);
        std::size_t i = 0;
        for (; i < count; ++i) {
            const auto c = static_cast<std::uint32_t>(chars[i]);
            if (c > 0x7F)
                break;
            fast[i] = static_cast<unsigned char>(c);
        }
        if (i == count)
            return fast;
    }
    iconv_t cd = WideToUtf8Descriptor();
    if (!IsOpenDescriptor(cd))
        return UtfString();
    return IconvToUtf8(cd, chars, count * sizeof(wchar_t), sizeof(wchar_t));
}

// ---- UTF-8 validity ---------------------------------------------------------------------

enum class ESeq { Keep, DropWhole, DropLead };

// Classifies the sequence starting at p (p[0] != 0); len receives its length.
// The caller's text is zero-terminated, and a zero byte is never a continuation byte,
// so looking ahead stops at the terminator.
inline ESeq ClassifySequence(const unsigned char* p, int& len) {
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        len = 1;
        return ESeq::Keep;
    }
    unsigned char lo = 0x80, hi = 0xBF;
    int n;
    if (b0 < 0xC2)
        return len = 1, ESeq::DropLead;
    if (b0 <= 0xDF) {
        n = 2;
    } else if (b0 <= 0xEF) {
        n = 3;
        if (b0 == 0xE0)
            lo = 0xA0;
        else if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 <= 0xF4) {
        n = 4;
        if (b0 == 0xF0)
            lo = 0x90;
        else if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return len = 1, ESeq::DropLead;
    }
    if (p[1] < lo || p[1] > hi)
        return len = 1, ESeq::DropLead;
    for (int i = 2; i < n; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return len = 1, ESeq::DropLead;
    len = n;
    // Plane-end noncharacters U+nFFFE and U+nFFFF: the low 16 bits are FFFE or FFFF.
    if (n == 3) {
        if (b0 == 0xEF && p[1] == 0xBF && (p[2] & 0xFE) == 0xBE)
            return ESeq::DropWhole;
    } else if (n == 4) {
        if ((p[1] & 0x0F) == 0x0F && p[2] == 0xBF && (p[3] & 0xFE) == 0xBE)
            return ESeq::DropWhole;
    }
    return ESeq::Keep;
}

// length bytes without a zero byte among them, followed by a zero byte.
bool IsValidUtf8Bytes(const unsigned char* p, std::size_t length) {
    const unsigned char* end = p + length;
    while (p < end) {
        // ASCII runs dominate markup; step over them a word at a time.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if (word & 0x8080808080808080ull)
                break;
            p += 8;
        }
        if (p == end)
            break;
        if (*p < 0x80) {
            ++p;
            continue;
        }
        int len;
        if (ClassifySequence(p, len) != ESeq::Keep)
            return false;
        p += len;
    }
    return true;
}

}  // namespace

// ---- Single passes ---------------------------------------------------------------------

UtfString IconvToUtf8(iconv_t cd, const void* input, std::size_t byteCount, std::size_t skipUnit) {
    UtfString result = ScratchAs<UtfString>(RunPass(cd, input, byteCount, skipUnit, byteCount + 16));
    MakeValidUtf8(result);
    return result;
}

WideString IconvUtf8ToWide(iconv_t cd, const void* input, std::size_t byteCount,
                           std::size_t skipUnit) {
    // Every input byte yields at most one character from UTF-8 and the legacy sets.
    const std::size_t bytes = RunPass(cd, input, byteCount, skipUnit, (byteCount + 4) * sizeof(wchar_t));
    const wchar_t* chars = reinterpret_cast<const wchar_t*>(t_scratch.Data());
    const std::size_t count = bytes / sizeof(wchar_t);
    // glibc decodes F4 90 80 80 and longer forms to values above U+10FFFF instead of
    // rejecting them; dropping those keeps the result to what the UTF-8 table accepts.
    std::size_t i = 0;
    while (i < count && IsScalarValue(static_cast<std::uint32_t>(chars[i])))
        ++i;
    WideString result(chars, i);
    for (; i < count; ++i)
        if (IsScalarValue(static_cast<std::uint32_t>(chars[i])))
            result.push_back(chars[i]);
    t_scratch.Trim();
    return result;
}

NarrowString IconvToUtf8String(iconv_t cd, const void* input, std::size_t byteCount,
                               std::size_t skipUnit) {
    return ScratchAs<NarrowString>(RunPass(cd, input, byteCount, skipUnit, byteCount + 16));
}

// ---- Converters -------------------------------------------------------------------

NarrowString CharsToUtf8(const char* text) { return text ? NarrowString(text) : NarrowString(); }

UtfString Utf8ToUtfCopy(const NarrowString& text) { return MakeUtf(text); }

UtfString CharsToUtf(const char* text) { return Utf8StringToUtf(CharsToUtf8(text)); }

UtfString Utf8StringToUtf(const NarrowString& text) { return MakeUtf(text); }

WideString CharsToWide(const char* text) {
    if (!text)
        return WideString();
    return Utf8BytesToWide(reinterpret_cast<const unsigned char*>(text), std::strlen(text));
}

WideString Utf8CharsToWide(const char* text) { return CharsToWide(text); }

WideString Utf8ToWide(const NarrowString& text) {
    return Utf8BytesToWide(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

WideString Utf8StringToWide(const NarrowString& text) { return Utf8ToWide(text); }

WideString UtfToWide(const UtfString& text) {
    const std::size_t n = text.size();
    if (n == 0)
        return WideString();
    if (n <= 5) {
        WideString fast(n, L'\0');
        std::size_t i = 0;
        for (; i < n && text[i] < 0x80; ++i)
            fast[i] = static_cast<wchar_t>(text[i]);
        if (i == n)
            return fast;
    }
    return Utf8BytesToWide(text.data(), n);
}

WideString MakeWideFromUtf(const UtfString& text) { return UtfToWide(text); }

WideString UtfBytesToWide(const unsigned char* bytes, std::size_t count) {
    if (!bytes || count == 0)
        return WideString();
    return UtfToWide(UtfString(bytes, count));
}

WideString UtfCharsToWide(const unsigned char* text) {
    if (!text)
        return WideString();
    return UtfToWide(UtfString(text));
}

WideString UtfCStrToWide(const UtfString& text) { return UtfCharsToWide(text.c_str()); }

WideString WCharsToWide(const wchar_t* text) { return text ? WideString(text) : WideString(); }

WideString WideCopy(const WideString& text) { return text; }

UtfString WideToUtf(const WideString& text) { return WideCharsToUtf(text.data(), text.size()); }

UtfString MakeUtfFromWide(const WideString& text) { return WideToUtf(text); }

UtfString WCharsToUtf(const wchar_t* text) {
    if (!text)
        return UtfString();
    return WideCharsToUtf(text, std::wcslen(text));
}

UtfString MakeUtfFromWChars(const wchar_t* text) { return WCharsToUtf(text); }

UtfString WBytesToUtf(const wchar_t* chars, std::size_t count) {
    if (!chars)
        return UtfString();
    return WideCharsToUtf(chars, count);
}

UtfString CodePointToUtf(std::uint32_t codePoint) {
    if (codePoint < 0x80)
        return UtfString(1, static_cast<unsigned char>(codePoint));
    const wchar_t c = static_cast<wchar_t>(codePoint);
    return WideCharsToUtf(&c, 1);
}

NarrowString WideToUtf8(const WideString& text) { return WideCharsToNarrow(text.data(), text.size()); }

NarrowString WCharsToUtf8(const wchar_t* text) {
    if (!text)
        return NarrowString();
    return WideCharsToNarrow(text, std::wcslen(text));
}

NarrowString WideToUtf8String(const WideString& text) { return WCharsToUtf8String(text.c_str()); }

NarrowString WCharsToUtf8String(const wchar_t* text) {
    const UtfString utf = WCharsToUtf(text);
    return NarrowString(reinterpret_cast<const char*>(utf.c_str()));
}

// ---- UTF-8 utilities ---------------------------------------------------------------------

bool IsValidUtf8(const unsigned char* text) {
    if (!text)
        return true;
    return IsValidUtf8Bytes(text, std::strlen(reinterpret_cast<const char*>(text)));
}

void MakeValidUtf8(UtfString& text) {
    const unsigned char* p = text.c_str();
    const void* zero = std::memchr(p, 0, text.size());
    const std::size_t length = zero ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - p)
                                    : text.size();
    if (IsValidUtf8Bytes(p, length))
        return;
    UtfString rebuilt;
    rebuilt.reserve(length);
    while (*p) {
        int len;
        if (ClassifySequence(p, len) == ESeq::Keep)
            rebuilt.append(p, static_cast<std::size_t>(len));
        p += len;
    }
    text.swap(rebuilt);
}

int Utf8SequenceLength(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 1;
}

bool IsAscii(const unsigned char* text) {
    if (!text)
        return true;
    for (; *text; ++text)
        if (*text >= 0x80)
            return false;
    return true;
}

void StripNonAscii(NarrowString& text) {
    const char* p = text.c_str();
    if (IsAscii(p))
        return;
    NarrowString stripped;
    for (; *p; ++p)
        if (static_cast<unsigned char>(*p) < 0x80)
            stripped.push_back(*p);
    text.swap(stripped);
}

int CompareNoCase(const UtfString& a, const UtfString& b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    // Position n is the terminating zero byte of the shorter text.
    const unsigned char* pa = a.c_str();
    const unsigned char* pb = b.c_str();
    for (std::size_t i = 0; i <= n; ++i) {
        unsigned char ca = pa[i], cb = pb[i];
        if (ca >= 'A' && ca <= 'Z')
            ca = static_cast<unsigned char>(ca + ('a' - 'A'));
        if (cb >= 'A' && cb <= 'Z')
            cb = static_cast<unsigned char>(cb + ('a' - 'A'));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return 0;
}

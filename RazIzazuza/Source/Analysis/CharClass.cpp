/*
 * Classes characters from 0x80 up with the wide tests of a private "C.UTF-8" locale: a table
 * filled on first use answers for code points below 0x10000, and higher ones are tested on each
 * call.
 */
#include "Analysis/CharClass.h"

#include <locale.h>
#include <wctype.h>

#include <array>
#include <memory>

namespace charclass {
namespace {

struct LocaleFree {
    void operator()(locale_t locale) const { freelocale(locale); }
};
using LocalePtr = std::unique_ptr<std::remove_pointer_t<locale_t>, LocaleFree>;

std::uint8_t WideClass(locale_t locale, unsigned c) {
    // Without the locale every character above ASCII is a plain word character.
    if (!locale) return 0;
    const wint_t w = static_cast<wint_t>(c);
    std::uint8_t bits = 0;
    if (iswalpha_l(w, locale)) bits |= kLetter;
    if (iswdigit_l(w, locale)) bits |= kDigit;
    if (iswpunct_l(w, locale)) bits |= kPunct;
    if (iswspace_l(w, locale)) bits |= kSpace;
    if (iswupper_l(w, locale)) bits |= kUpper;
    if (iswlower_l(w, locale)) bits |= kLower;
    return bits;
}

struct Classes {
    LocalePtr locale{newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))};
    std::array<std::uint8_t, 0x10000> basic{};

    Classes() {
        // Entries below 0x80 stay 0, since Of() answers ASCII from its own table and does not come
        // here.
        for (unsigned c = 0x80; c < basic.size(); ++c) basic[c] = WideClass(locale.get(), c);
    }
};

const Classes& TheClasses() {
    static const Classes classes;
    return classes;
}

}  // namespace

std::uint8_t OfWide(wchar_t c) {
    const unsigned code = static_cast<unsigned>(c);
    const Classes& classes = TheClasses();
    if (code < classes.basic.size()) return classes.basic[code];
    // A negative wchar_t turns into a huge unsigned value and ends here as well.
    if (code > 0x10FFFF) return 0;
    return WideClass(classes.locale.get(), code);
}

}  // namespace charclass

// From the revision of the encoding standard the HTML checks follow, in which
// "hz-gb-2312" and "iso-2022-kr" are still encodings of their own.
#include "Html/EncodingNames.h"

const char* const g_preferredEncodingNames[kPreferredEncodingCount + 1] = {
    "big5",
    "euc-jp",
    "euc-kr",
    "gb18030",
    "gbk",
    "hz-gb-2312",
    "ibm866",
    "iso-2022-jp",
    "iso-2022-kr",
    "iso-8859-10",
    "iso-8859-13",
    "iso-8859-14",
    "iso-8859-15",
    "iso-8859-16",
    "iso-8859-2",
    "iso-8859-3",
    "iso-8859-4",
    "iso-8859-5",
    "iso-8859-6",
    "iso-8859-7",
    "iso-8859-8",
    "iso-8859-8-i",
    "koi8-r",
    "koi8-u",
    "macintosh",
    "replacement",
    "shift_jis",
    "utf-16be",
    "utf-16le",
    "utf-8",
    "windows-1250",
    "windows-1251",
    "windows-1252",
    "windows-1253",
    "windows-1254",
    "windows-1255",
    "windows-1256",
    "windows-1257",
    "windows-1258",
    "windows-874",
    "x-mac-cyrillic",
    "x-user-defined",
    nullptr,
};

const char* const g_encodingLabels[kEncodingLabelCount + 1] = {
    "866",
    "ansi_x3.4-1968",
    "arabic",
    "ascii",
    "asmo-708",
    "big5",
    "big5-hkscs",
    "chinese",
    "cn-big5",
    "cp1250",
    "cp1251",
    "cp1252",
    "cp1253",
    "cp1254",
    "cp1255",
    "cp1256",
    "cp1257",
    "cp1258",
    "cp819",
    "cp866",
    "csbig5",
    "cseuckr",
    "cseucpkdfmtjapanese",
    "csgb2312",
    "csibm866",
    "csiso2022jp",
    "csiso2022kr",
    "csiso58gb231280",
    "csiso88596e",
    "csiso88596i",
    "csiso88598e",
    "csiso88598i",
    "csisolatin1",
    "csisolatin2",
    "csisolatin3",
    "csisolatin4",
    "csisolatin5",
    "csisolatin6",
    "csisolatin9",
    "csisolatinarabic",
    "csisolatincyrillic",
    "csisolatingreek",
    "csisolatinhebrew",
    "cskoi8r",
    "csksc56011987",
    "csmacintosh",
    "csshiftjis",
    "cyrillic",
    "dos-874",
    "ecma-114",
    "ecma-118",
    "elot_928",
    "euc-jp",
    "euc-kr",
    "gb18030",
    "gb2312",
    "gb_2312",
    "gb_2312-80",
    "gbk",
    "greek",
    "greek8",
    "hebrew",
    "hz-gb-2312",
    "ibm819",
    "ibm866",
    "iso-2022-cn",
    "iso-2022-cn-ext",
    "iso-2022-jp",
    "iso-2022-kr",
    "iso-8859-1",
    "iso-8859-10",
    "iso-8859-11",
    "iso-8859-13",
    "iso-8859-14",
    "iso-8859-15",
    "iso-8859-16",
    "iso-8859-2",
    "iso-8859-3",
    "iso-8859-4",
    "iso-8859-5",
    "iso-8859-6",
    "iso-8859-6-e",
    "iso-8859-6-i",
    "iso-8859-7",
    "iso-8859-8",
    "iso-8859-8-e",
    "iso-8859-8-i",
    "iso-8859-9",
    "iso-ir-100",
    "iso-ir-101",
    "iso-ir-109",
    "iso-ir-110",
    "iso-ir-126",
    "iso-ir-127",
    "iso-ir-138",
    "iso-ir-144",
    "iso-ir-148",
    "iso-ir-149",
    "iso-ir-157",
    "iso-ir-58",
    "iso8859-1",
    "iso8859-10",
    "iso8859-11",
    "iso8859-13",
    "iso8859-14",
    "iso8859-15",
    "iso8859-2",
    "iso8859-3",
    "iso8859-4",
    "iso8859-5",
    "iso8859-6",
    "iso8859-7",
    "iso8859-8",
    "iso8859-9",
    "iso88591",
    "iso885910",
    "iso885911",
    "iso885913",
    "iso885914",
    "iso885915",
    "iso88592",
    "iso88593",
    "iso88594",
    "iso88595",
    "iso88596",
    "iso88597",
    "iso88598",
    "iso88599",
    "iso_8859-1",
    "iso_8859-15",
    "iso_8859-1:1987",
    "iso_8859-2",
    "iso_8859-2:1987",
    "iso_8859-3",
    "iso_8859-3:1988",
    "iso_8859-4",
    "iso_8859-4:1988",
    "iso_8859-5",
    "iso_8859-5:1988",
    "iso_8859-6",
    "iso_8859-6:1987",
    "iso_8859-7",
    "iso_8859-7:1987",
    "iso_8859-8",
    "iso_8859-8:1988",
    "iso_8859-9",
    "iso_8859-9:1989",
    "koi",
    "koi8",
    "koi8-r",
    "koi8-u",
    "koi8_r",
    "korean",
    "ks_c_5601-1987",
    "ks_c_5601-1989",
    "ksc5601",
    "ksc_5601",
    "l1",
    "l2",
    "l3",
    "l4",
    "l5",
    "l6",
    "l9",
    "latin1",
    "latin2",
    "latin3",
    "latin4",
    "latin5",
    "latin6",
    "logical",
    "mac",
    "macintosh",
    "ms_kanji",
    "shift-jis",
    "shift_jis",
    "sjis",
    "sun_eu_greek",
    "tis-620",
    "unicode-1-1-utf-8",
    "us-ascii",
    "utf-16",
    "utf-16be",
    "utf-16le",
    "utf-8",
    "utf8",
    "visual",
    "windows-1250",
    "windows-1251",
    "windows-1252",
    "windows-1253",
    "windows-1254",
    "windows-1255",
    "windows-1256",
    "windows-1257",
    "windows-1258",
    "windows-31j",
    "windows-874",
    "windows-949",
    "x-cp1250",
    "x-cp1251",
    "x-cp1252",
    "x-cp1253",
    "x-cp1254",
    "x-cp1255",
    "x-cp1256",
    "x-cp1257",
    "x-cp1258",
    "x-euc-jp",
    "x-gbk",
    "x-mac-cyrillic",
    "x-mac-roman",
    "x-mac-ukrainian",
    "x-sjis",
    "x-user-defined",
    "x-x-big5",
    nullptr,
};

const char* const g_encodingLabelNames[kEncodingLabelCount + 1] = {
    "ibm866",  // 866
    "windows-1252",  // ansi_x3.4-1968
    "iso-8859-6",  // arabic
    "windows-1252",  // ascii
    "iso-8859-6",  // asmo-708
    "big5",  // big5
    "big5",  // big5-hkscs
    "gbk",  // chinese
    "big5",  // cn-big5
    "windows-1250",  // cp1250
    "windows-1251",  // cp1251
    "windows-1252",  // cp1252
    "windows-1253",  // cp1253
    "windows-1254",  // cp1254
    "windows-1255",  // cp1255
    "windows-1256",  // cp1256
    "windows-1257",  // cp1257
    "windows-1258",  // cp1258
    "windows-1252",  // cp819
    "ibm866",  // cp866
    "big5",  // csbig5
    "euc-kr",  // cseuckr
    "euc-jp",  // cseucpkdfmtjapanese
    "gbk",  // csgb2312
    "ibm866",  // csibm866
    "iso-2022-jp",  // csiso2022jp
    "iso-2022-kr",  // csiso2022kr
    "gbk",  // csiso58gb231280
    "iso-8859-6",  // csiso88596e
    "iso-8859-6",  // csiso88596i
    "iso-8859-8",  // csiso88598e
    "iso-8859-8-i",  // csiso88598i
    "windows-1252",  // csisolatin1
    "iso-8859-2",  // csisolatin2
    "iso-8859-3",  // csisolatin3
    "iso-8859-4",  // csisolatin4
    "windows-1254",  // csisolatin5
    "iso-8859-10",  // csisolatin6
    "iso-8859-15",  // csisolatin9
    "iso-8859-6",  // csisolatinarabic
    "iso-8859-5",  // csisolatincyrillic
    "iso-8859-7",  // csisolatingreek
    "iso-8859-8",  // csisolatinhebrew
    "koi8-r",  // cskoi8r
    "euc-kr",  // csksc56011987
    "macintosh",  // csmacintosh
    "shift_jis",  // csshiftjis
    "iso-8859-5",  // cyrillic
    "windows-874",  // dos-874
    "iso-8859-6",  // ecma-114
    "iso-8859-7",  // ecma-118
    "iso-8859-7",  // elot_928
    "euc-jp",  // euc-jp
    "euc-kr",  // euc-kr
    "gb18030",  // gb18030
    "gbk",  // gb2312
    "gbk",  // gb_2312
    "gbk",  // gb_2312-80
    "gbk",  // gbk
    "iso-8859-7",  // greek
    "iso-8859-7",  // greek8
    "iso-8859-8",  // hebrew
    "hz-gb-2312",  // hz-gb-2312
    "windows-1252",  // ibm819
    "ibm866",  // ibm866
    "replacement",  // iso-2022-cn
    "replacement",  // iso-2022-cn-ext
    "iso-2022-jp",  // iso-2022-jp
    "iso-2022-kr",  // iso-2022-kr
    "windows-1252",  // iso-8859-1
    "iso-8859-10",  // iso-8859-10
    "windows-874",  // iso-8859-11
    "iso-8859-13",  // iso-8859-13
    "iso-8859-14",  // iso-8859-14
    "iso-8859-15",  // iso-8859-15
    "iso-8859-16",  // iso-8859-16
    "iso-8859-2",  // iso-8859-2
    "iso-8859-3",  // iso-8859-3
    "iso-8859-4",  // iso-8859-4
    "iso-8859-5",  // iso-8859-5
    "iso-8859-6",  // iso-8859-6
    "iso-8859-6",  // iso-8859-6-e
    "iso-8859-6",  // iso-8859-6-i
    "iso-8859-7",  // iso-8859-7
    "iso-8859-8",  // iso-8859-8
    "iso-8859-8",  // iso-8859-8-e
    "iso-8859-8-i",  // iso-8859-8-i
    "windows-1254",  // iso-8859-9
    "windows-1252",  // iso-ir-100
    "iso-8859-2",  // iso-ir-101
    "iso-8859-3",  // iso-ir-109
    "iso-8859-4",  // iso-ir-110
    "iso-8859-7",  // iso-ir-126
    "iso-8859-6",  // iso-ir-127
    "iso-8859-8",  // iso-ir-138
    "iso-8859-5",  // iso-ir-144
    "windows-1254",  // iso-ir-148
    "euc-kr",  // iso-ir-149
    "iso-8859-10",  // iso-ir-157
    "gbk",  // iso-ir-58
    "windows-1252",  // iso8859-1
    "iso-8859-10",  // iso8859-10
    "windows-874",  // iso8859-11
    "iso-8859-13",  // iso8859-13
    "iso-8859-14",  // iso8859-14
    "iso-8859-15",  // iso8859-15
    "iso-8859-2",  // iso8859-2
    "iso-8859-3",  // iso8859-3
    "iso-8859-4",  // iso8859-4
    "iso-8859-5",  // iso8859-5
    "iso-8859-6",  // iso8859-6
    "iso-8859-7",  // iso8859-7
    "iso-8859-8",  // iso8859-8
    "windows-1254",  // iso8859-9
    "windows-1252",  // iso88591
    "iso-8859-10",  // iso885910
    "windows-874",  // iso885911
    "iso-8859-13",  // iso885913
    "iso-8859-14",  // iso885914
    "iso-8859-15",  // iso885915
    "iso-8859-2",  // iso88592
    "iso-8859-3",  // iso88593
    "iso-8859-4",  // iso88594
    "iso-8859-5",  // iso88595
    "iso-8859-6",  // iso88596
    "iso-8859-7",  // iso88597
    "iso-8859-8",  // iso88598
    "windows-1254",  // iso88599
    "windows-1252",  // iso_8859-1
    "iso-8859-15",  // iso_8859-15
    "windows-1252",  // iso_8859-1:1987
    "iso-8859-2",  // iso_8859-2
    "iso-8859-2",  // iso_8859-2:1987
    "iso-8859-3",  // iso_8859-3
    "iso-8859-3",  // iso_8859-3:1988
    "iso-8859-4",  // iso_8859-4
    "iso-8859-4",  // iso_8859-4:1988
    "iso-8859-5",  // iso_8859-5
    "iso-8859-5",  // iso_8859-5:1988
    "iso-8859-6",  // iso_8859-6
    "iso-8859-6",  // iso_8859-6:1987
    "iso-8859-7",  // iso_8859-7
    "iso-8859-7",  // iso_8859-7:1987
    "iso-8859-8",  // iso_8859-8
    "iso-8859-8",  // iso_8859-8:1988
    "windows-1254",  // iso_8859-9
    "windows-1254",  // iso_8859-9:1989
    "koi8-r",  // koi
    "koi8-r",  // koi8
    "koi8-r",  // koi8-r
    "koi8-u",  // koi8-u
    "koi8-r",  // koi8_r
    "euc-kr",  // korean
    "euc-kr",  // ks_c_5601-1987
    "euc-kr",  // ks_c_5601-1989
    "euc-kr",  // ksc5601
    "euc-kr",  // ksc_5601
    "windows-1252",  // l1
    "iso-8859-2",  // l2
    "iso-8859-3",  // l3
    "iso-8859-4",  // l4
    "windows-1254",  // l5
    "iso-8859-10",  // l6
    "iso-8859-15",  // l9
    "windows-1252",  // latin1
    "iso-8859-2",  // latin2
    "iso-8859-3",  // latin3
    "iso-8859-4",  // latin4
    "windows-1254",  // latin5
    "iso-8859-10",  // latin6
    "iso-8859-8-i",  // logical
    "macintosh",  // mac
    "macintosh",  // macintosh
    "shift_jis",  // ms_kanji
    "shift_jis",  // shift-jis
    "shift_jis",  // shift_jis
    "shift_jis",  // sjis
    "iso-8859-7",  // sun_eu_greek
    "windows-874",  // tis-620
    "utf-8",  // unicode-1-1-utf-8
    "windows-1252",  // us-ascii
    "utf-16le",  // utf-16
    "utf-16be",  // utf-16be
    "utf-16le",  // utf-16le
    "utf-8",  // utf-8
    "utf-8",  // utf8
    "iso-8859-8",  // visual
    "windows-1250",  // windows-1250
    "windows-1251",  // windows-1251
    "windows-1252",  // windows-1252
    "windows-1253",  // windows-1253
    "windows-1254",  // windows-1254
    "windows-1255",  // windows-1255
    "windows-1256",  // windows-1256
    "windows-1257",  // windows-1257
    "windows-1258",  // windows-1258
    "shift_jis",  // windows-31j
    "windows-874",  // windows-874
    "euc-kr",  // windows-949
    "windows-1250",  // x-cp1250
    "windows-1251",  // x-cp1251
    "windows-1252",  // x-cp1252
    "windows-1253",  // x-cp1253
    "windows-1254",  // x-cp1254
    "windows-1255",  // x-cp1255
    "windows-1256",  // x-cp1256
    "windows-1257",  // x-cp1257
    "windows-1258",  // x-cp1258
    "euc-jp",  // x-euc-jp
    "gbk",  // x-gbk
    "x-mac-cyrillic",  // x-mac-cyrillic
    "macintosh",  // x-mac-roman
    "x-mac-cyrillic",  // x-mac-ukrainian
    "shift_jis",  // x-sjis
    "x-user-defined",  // x-user-defined
    "big5",  // x-x-big5
    nullptr,
};

/*
 * Maps WHATWG encoding labels to decoders that turn one line of a child's output into UTF-8, and
 * reports the first fault in text meant to be strict UTF-8. CharsetDecoder::for_label finds the
 * table entry by its trimmed, lower-cased label. make_decoder then builds an ICU converter, an
 * iconv descriptor or one of the two small decoders here, and BomStripping wraps the result to
 * drop its encoding's byte-order mark. Each decode call starts from a reset state, so no sequence
 * or shift state carries from one line into the next. Each decoder owns its converter and closes
 * it when destroyed.
 */
#include "decode.hpp"

#include <iconv.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ustring.h>

#include <array>
#include <vector>

#include "lw/utf8.hpp"

namespace lw::shell {

namespace {

// One entry per encoding; name is the canonical name that encoding_for_label answers.
struct Encoding {
  const char* name;
  // Where the converter comes from: an ICU converter name, "iconv:" and an
  // iconv name, or empty for the two decoders written here.
  const char* converter;
  // find_encoding matches whole words exactly, so these labels must already be trimmed and lower
  // case.
  const char* labels;  // space-separated, lower case
};

// The labels of the WHATWG Encoding Standard and the converters behind them.
constexpr std::array kEncodings{
    Encoding{"UTF-8", "UTF-8", "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8"},
    Encoding{"IBM866", "IBM866", "866 cp866 csibm866 ibm866"},
    Encoding{"ISO-8859-2", "ISO-8859-2",
             "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 latin2"},
    Encoding{"ISO-8859-3", "ISO-8859-3",
             "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 latin3"},
    Encoding{"ISO-8859-4", "ISO-8859-4",
             "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 latin4"},
    Encoding{"ISO-8859-5", "ISO-8859-5",
             "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 iso_8859-5 iso_8859-5:1988"},
    Encoding{"ISO-8859-6", "ISO-8859-6",
             "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 iso-8859-6-e "
             "iso-8859-6-i iso-ir-127 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987"},
    Encoding{"ISO-8859-7", "ISO-8859-7",
             "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 iso8859-7 iso88597 iso_8859-7 "
             "iso_8859-7:1987 sun_eu_greek"},
    Encoding{"ISO-8859-8", "ISO-8859-8",
             "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 iso8859-8 iso88598 iso_8859-8 "
             "iso_8859-8:1988 visual"},
    Encoding{"ISO-8859-8-I", "ISO-8859-8", "csiso88598i iso-8859-8-i logical"},
    Encoding{"ISO-8859-10", "ISO-8859-10", "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6"},
    Encoding{"ISO-8859-13", "ISO-8859-13", "iso-8859-13 iso8859-13 iso885913"},
    Encoding{"ISO-8859-14", "ISO-8859-14", "iso-8859-14 iso8859-14 iso885914"},
    Encoding{"ISO-8859-15", "ISO-8859-15", "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9"},
    // Debian's ICU data lacks this one.
    Encoding{"ISO-8859-16", "iconv:ISO-8859-16", "iso-8859-16"},
    Encoding{"KOI8-R", "KOI8-R", "cskoi8r koi koi8 koi8-r koi8_r"},
    Encoding{"KOI8-U", "KOI8-U", "koi8-ru koi8-u"},
    Encoding{"macintosh", "macintosh", "csmacintosh mac macintosh x-mac-roman"},
    Encoding{"windows-874", "windows-874", "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874"},
    Encoding{"windows-1250", "windows-1250", "cp1250 windows-1250 x-cp1250"},
    Encoding{"windows-1251", "windows-1251", "cp1251 windows-1251 x-cp1251"},
    Encoding{"windows-1252", "windows-1252",
             "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso8859-1 iso88591 "
             "iso_8859-1 iso_8859-1:1987 l1 latin1 us-ascii windows-1252 x-cp1252"},
    Encoding{"windows-1253", "windows-1253", "cp1253 windows-1253 x-cp1253"},
    Encoding{"windows-1254", "windows-1254",
             "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 l5 latin5 "
             "windows-1254 x-cp1254"},
    Encoding{"windows-1255", "windows-1255", "cp1255 windows-1255 x-cp1255"},
    Encoding{"windows-1256", "windows-1256", "cp1256 windows-1256 x-cp1256"},
    Encoding{"windows-1257", "windows-1257", "cp1257 windows-1257 x-cp1257"},
    Encoding{"windows-1258", "windows-1258", "cp1258 windows-1258 x-cp1258"},
    Encoding{"x-mac-cyrillic", "x-mac-cyrillic", "x-mac-cyrillic x-mac-ukrainian"},
    // The GBK decoder is the gb18030 decoder.
    Encoding{"GBK", "GB18030", "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 x-gbk"},
    Encoding{"gb18030", "GB18030", "gb18030"},
    Encoding{"Big5", "Big5-HKSCS", "big5 big5-hkscs cn-big5 csbig5 x-x-big5"},
    Encoding{"EUC-JP", "EUC-JP", "cseucpkdfmtjapanese euc-jp x-euc-jp"},
    Encoding{"ISO-2022-JP", "ISO-2022-JP", "csiso2022jp iso-2022-jp"},
    Encoding{"Shift_JIS", "windows-31j", "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis"},
    Encoding{"EUC-KR", "windows-949",
             "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 ksc_5601 "
             "windows-949"},
    Encoding{"replacement", "", "csiso2022kr hz-gb-2312 iso-2022-cn iso-2022-cn-ext iso-2022-kr replacement"},
    Encoding{"UTF-16BE", "UTF-16BE", "unicodefffe utf-16be"},
    Encoding{"UTF-16LE", "UTF-16LE", "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le"},
    Encoding{"x-user-defined", "", "x-user-defined"},
};

// Answers the first entry that lists the label, or null when none does or the label is only white
// space. Example: " Latin1\n" trims to "Latin1", lower-cases to "latin1", and finds windows-1252.
const Encoding* find_encoding(std::string_view label) {
  // The standard trims ASCII white space and compares ASCII case-insensitively.
  constexpr std::string_view kSpace = "\t\n\f\r ";
  auto first = label.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return nullptr;
  // find_last_not_of cannot answer npos here, since first already found a character that is not a
  // space.
  label = label.substr(first, label.find_last_not_of(kSpace) - first + 1);
  std::string key(label);
  // Only ASCII letters change; bytes above 0x7F stay as they are, so a non-ASCII label never
  // matches.
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& e : kEncodings) {
    std::string_view labels = e.labels;
    // Walks the space-separated words; at = end + 1 steps past each space, and past the end after
    // the last word.
    for (size_t at = 0; at < labels.size();) {
      size_t end = labels.find(' ', at);
      if (end == std::string_view::npos) end = labels.size();
      if (labels.substr(at, end - at) == key) return &e;
      at = end + 1;
    }
  }
  return nullptr;
}

// The text each decoder emits in place of bytes it cannot map.
constexpr const char* kReplacement = "\xEF\xBF\xBD";

// ICU substitutes U+001A for an unmapped byte of a single-byte table; the
// standard wants U+FFFD for every malformed or unmapped sequence.
void to_u_replacement(const void*, UConverterToUnicodeArgs* args, const char*, int32_t, UConverterCallbackReason reason,
                      UErrorCode* err) {
  // Only the unassigned, illegal and irregular reasons are replaced; reset, close and clone calls
  // pass through untouched.
  if (reason > UCNV_IRREGULAR) return;
  *err = U_ZERO_ERROR;
  const UChar fffd = 0xFFFD;
  // Clearing err tells ICU the callback handled the fault; a single U+FFFD replaces the whole
  // offending sequence.
  ucnv_cbToUWriteUChars(args, &fffd, 1, 0, err);
}

// Owns an ICU converter opened by make_decoder and closes it on destruction.
class IcuDecoder : public CharsetDecoder {
 public:
  explicit IcuDecoder(UConverter* cnv) : cnv_(cnv) {}
  ~IcuDecoder() override { ucnv_close(cnv_); }

  std::string decode(std::string_view line) override {
    // Each line by itself: a stateful encoding starts over.
    ucnv_reset(cnv_);
    // The first guess is two UTF-16 units per input byte plus slack.
    std::vector<UChar> units(line.size() * 2 + 4);
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(cnv_, units.data(), static_cast<int32_t>(units.size()), line.data(),
                              static_cast<int32_t>(line.size()), &err);
    // On overflow, n holds the length that was needed, so the second call converts into exactly n
    // + 1 units.
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      units.resize(static_cast<size_t>(n) + 1);
      err = U_ZERO_ERROR;
      n = ucnv_toUChars(cnv_, units.data(), static_cast<int32_t>(units.size()), line.data(),
                        static_cast<int32_t>(line.size()), &err);
    }
    // A failed conversion yields one replacement for the whole line rather than partial text.
    if (U_FAILURE(err)) return kReplacement;
    // Each UTF-16 unit becomes at most three UTF-8 bytes (a surrogate pair of two units becomes
    // four), so n x 3 + 1 always suffices.
    std::string out(static_cast<size_t>(n) * 3 + 1, '\0');
    int32_t len = 0;
    err = U_ZERO_ERROR;
    // Unpaired surrogates become U+FFFD instead of failing the call.
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len, units.data(), n, 0xFFFD, nullptr, &err);
    if (U_FAILURE(err)) return kReplacement;
    out.resize(static_cast<size_t>(len));
    return out;
  }

 private:
  UConverter* cnv_;
};

// For a single-byte table with every byte mapped.
class IconvDecoder : public CharsetDecoder {
 public:
  // Owns an iconv descriptor from make_decoder and closes it on destruction.
  explicit IconvDecoder(iconv_t cd) : cd_(cd) {}
  ~IconvDecoder() override { iconv_close(cd_); }

  std::string decode(std::string_view line) override {
    // Resets the descriptor's shift state so each line starts fresh.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    // Allows four UTF-8 bytes per input byte plus slack. If iconv still runs out of room (E2BIG),
    // the loop appends what was written and reuses the same buffer.
    std::string out(line.size() * 4 + 4, '\0');
    std::string result;
    char* in = const_cast<char*>(line.data());
    size_t in_left = line.size();
    while (in_left > 0) {
      char* o = out.data();
      size_t o_left = out.size();
      size_t r = iconv(cd_, &in, &in_left, &o, &o_left);
      result.append(out.data(), out.size() - o_left);
      // Any other failure writes one replacement and skips exactly one input byte before resuming.
      // Example: three bytes with an unconvertible middle one give the first character, a
      // replacement, then the third.
      if (r == static_cast<size_t>(-1) && errno != E2BIG) {
        result += kReplacement;
        ++in;
        --in_left;
      }
    }
    return result;
  }

 private:
  iconv_t cd_;
};

class ReplacementDecoder : public CharsetDecoder {
 public:
  // Any non-empty line becomes a single replacement, whatever its length; an empty line stays
  // empty.
  std::string decode(std::string_view line) override { return line.empty() ? "" : kReplacement; }
};

class UserDefinedDecoder : public CharsetDecoder {
 public:
  std::string decode(std::string_view line) override {
    std::string out;
    // ASCII bytes pass through; a byte b of 0x80 or above maps to code point 0xF780 + (b - 0x80),
    // so 0x80 gives U+F780 and 0xFF gives U+F7FF.
    for (unsigned char b : line) append_utf8(out, b < 0x80 ? b : 0xF780 + (b - 0x80));
    return out;
  }
};

// Removes a byte-order mark of this encoding only.
class BomStripping : public CharsetDecoder {
 public:
  // bom views a string literal chosen in for_label, so it stays valid for the program's life; an
  // empty bom strips nothing.
  BomStripping(std::unique_ptr<CharsetDecoder> inner, std::string_view bom) : inner_(std::move(inner)), bom_(bom) {}
  std::string decode(std::string_view line) override {
    // The check runs on every line because each line is decoded alone: a mark at the start of any
    // line is removed, not only on the first.
    if (!bom_.empty() && line.substr(0, bom_.size()) == bom_) line.remove_prefix(bom_.size());
    return inner_->decode(line);
  }

 private:
  std::unique_ptr<CharsetDecoder> inner_;
  std::string_view bom_;
};

// Answers null when the ICU or iconv converter cannot be opened, and for_label then answers null
// too.
std::unique_ptr<CharsetDecoder> make_decoder(const Encoding& e) {
  std::string_view converter = e.converter;
  // Only the replacement and x-user-defined entries have an empty converter.
  if (converter.empty()) {
    if (std::string_view(e.name) == "replacement") return std::make_unique<ReplacementDecoder>();
    return std::make_unique<UserDefinedDecoder>();
  }
  if (converter.rfind("iconv:", 0) == 0) {
    // Skips the six characters of the iconv: prefix and converts from the remaining name to UTF-8.
    iconv_t cd = iconv_open("UTF-8", e.converter + 6);
    if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
    return std::make_unique<IconvDecoder>(cd);
  }
  UErrorCode err = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(e.converter, &err);
  if (U_FAILURE(err)) return nullptr;
  // Installs the replacement callback so unmapped bytes become U+FFFD rather than ICU's default
  // substitute.
  ucnv_setToUCallBack(cnv, to_u_replacement, nullptr, nullptr, nullptr, &err);
  return std::make_unique<IcuDecoder>(cnv);
}

}  // namespace

// Reports only the first fault, with its byte index into s; a fault marked incomplete gets its own
// wording, and any other names its length in bytes.
std::optional<std::string> utf8_error(std::string_view s) {
  auto fault = first_utf8_fault(s);
  if (!fault) return std::nullopt;
  if (fault->incomplete) return "incomplete utf-8 byte sequence from index " + std::to_string(fault->index);
  return "invalid utf-8 sequence of " + std::to_string(fault->length) + " bytes from index " +
         std::to_string(fault->index);
}

// Answers the canonical name for a label, e.g. "latin1" gives "windows-1252" and "utf8" gives
// "UTF-8"; an unknown label gives nullopt.
std::optional<std::string> encoding_for_label(std::string_view label) {
  const Encoding* e = find_encoding(label);
  if (e == nullptr) return std::nullopt;
  return std::string(e->name);
}

// Null for an unknown label or a converter that will not open; otherwise the result is a
// BomStripping wrapper, even for encodings without a mark.
std::unique_ptr<CharsetDecoder> CharsetDecoder::for_label(std::string_view label) {
  const Encoding* e = find_encoding(label);
  if (e == nullptr) return nullptr;
  auto inner = make_decoder(*e);
  if (!inner) return nullptr;
  std::string_view name = e->name;
  // Only UTF-8, UTF-16LE and UTF-16BE get a mark; every other name gets an empty one, which strips
  // nothing.
  std::string_view bom = name == "UTF-8"      ? std::string_view("\xEF\xBB\xBF")
                         : name == "UTF-16LE" ? std::string_view("\xFF\xFE")
                         : name == "UTF-16BE" ? std::string_view("\xFE\xFF")
                                              : std::string_view();
  return std::make_unique<BomStripping>(std::move(inner), bom);
}

}  // namespace lw::shell

/*
 * Tests the host's text codecs: base64 with a strict decoder, JSON string writers checked against
 * the JSON library's own dump, UTF-8 checking and lossy repair, byte parts attached to arguments,
 * the answer envelope, and the request reader with its nesting, number and size rules. The small
 * helpers encode, decode_text, nested and typed turn each result into a string, so every check is
 * a text comparison. Several tests also compare data pointers before and after a call, to show
 * that a buffer was moved into the result and not copied.
 */
#include <gtest/gtest.h>

#include <string>

#include "lw/args.hpp"
#include "lw/bytes.hpp"
#include "lw/envelope.hpp"
#include "lw/json_text.hpp"
#include "lw/request_json.hpp"
#include "lw/utf8.hpp"

namespace lw {
namespace {

// Adapts base64_encode's pointer-and-length form to a view, so the tests can pass literals and
// substrings directly.
std::string encode(std::string_view s) { return base64_encode(s.data(), s.size()); }

// Folds success and failure into one string: a failed decode becomes "ERR " followed by the
// decoder's message. That is how the refusal table below states its expected outcomes.
std::string decode_text(std::string_view b64) {
  auto r = base64_decode(b64);
  if (!r) return "ERR " + r.error().message;
  return std::string(r->begin(), r->end());
}

// Three input bytes make four symbols, so plain lengths 0 to 6 cover inputs that end with two, one
// or no padding characters, each checked in both directions.
TEST(Base64, KnownVectorsAndRoundTrip) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, b64] : vectors) {
    EXPECT_EQ(encode(plain), b64);
    EXPECT_EQ(decode_text(b64), plain);
  }
  std::string all;
  // Byte i is i*7 cut to a char. Since 7 shares no factor with 256, the first 256 values of i
  // already give every byte value once. The length 770 leaves room for many prefixes.
  for (int i = 0; i < 256 * 3 + 2; ++i) all.push_back(static_cast<char>(i * 7));
  // Prefix lengths go 0, 37, 74 and so on. Since 37 leaves a remainder of 1 when divided by 3, the
  // lengths cycle through remainders 0, 1 and 2, so every padding case is met with varied bytes.
  for (size_t n = 0; n < all.size(); n += 37) EXPECT_EQ(decode_text(encode(all.substr(0, n))), all.substr(0, n));
}

TEST(Base64, StrictDecoderRefusesWithItsMessages) {
  // Single symbols left over ("Q", or "QUJDR", which is one block plus one symbol) hold only 6
  // bits. Unpadded or wrongly padded tails are refused. A last symbol whose leftover bits are not
  // zero is refused with its offset. Blanks, '=' after a whole block, and URL-style symbols are
  // invalid symbols, and an unprintable byte is reported in hex.
  const std::pair<const char*, const char*> cases[] = {
      {"Q", "Encoded text cannot have a 6-bit remainder."},
      {"QUJDR", "Encoded text cannot have a 6-bit remainder."},
      {"QQ", "Invalid padding"},
      {"QQ=", "Invalid padding"},
      {"QUJD=", "Invalid padding"},
      {"QR==", "Invalid last symbol 'R', offset 1."},
      {"QUJ=", "Invalid last symbol 'J', offset 2."},
      {"Zm9v YQ==", "Invalid symbol ' ', offset 4."},
      {"Zm9v====", "Invalid symbol '=', offset 4."},
      {"ab-_", "Invalid symbol '-', offset 2."},
      {"Zm9v\nYQ==", "Invalid symbol 0x0a, offset 4."},
  };
  // Streams the input into the failure output, so a mismatch shows which case failed.
  for (auto [text, message] : cases) EXPECT_EQ(decode_text(text), std::string("ERR ") + message) << text;
}

TEST(JsonText, StringsAndUtf8) {
  // Mixes a quote, a backslash, a newline, a tab, control bytes at both ends of the range below
  // 0x20, DEL, a blank and the two-byte é.
  const std::string text = "a\"b\\c\n\t\x01\x1f\x7f é";
  std::string out;
  append_json_string(out, text);
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\t\\u0001\\u001f\x7f \xc3\xa9\"");
  EXPECT_EQ(Json::parse(out).get<std::string>(), text);

  EXPECT_TRUE(valid_utf8("plain ascii text, longer than eight"));
  EXPECT_TRUE(valid_utf8("\xc3\xa9\xe2\x82\xac\xf0\x9f\x8d\xb2"));  // é € 🍲
  // The explicit length of 1 keeps the NUL byte, which a C string would drop. A lone NUL is
  // well-formed UTF-8.
  EXPECT_TRUE(valid_utf8(std::string_view("\0", 1)));
  // These are, in order: a byte never used in UTF-8, a lead byte with no continuation, an overlong
  // NUL, an overlong three-byte form, an encoded surrogate, a code point past U+10FFFF, and a
  // stray continuation byte after eight ASCII bytes.
  const char* invalid[] = {"\xff",        "\xc3", "\xc0\x80", "\xe0\x80\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                           "abcdefgh\x80"};
  for (const char* s : invalid) EXPECT_FALSE(valid_utf8(s)) << s;
}

// json_text and append_json_string write what the library's dump writes.
TEST(JsonText, WritersMatchTheLibrarysDump) {
  // The reference output uses indent -1 for compact text, ensure_ascii off, and the replace
  // handler, so ill-formed UTF-8 becomes U+FFFD instead of throwing. The writers under test must
  // produce exactly these bytes.
  auto dump = [](const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); };
  // Each character that takes an escape, and some that do not, at every
  // place within and across eight-byte stretches.
  const std::string specials[] = {
      std::string(1, '\0'), "\x01", "\x1f", "\"", "\\", "\n", "\t", " ", "\x7f", "/", "\xc3\xa9", "\xf0\x9f\x8d\xb2"};
  for (const auto& c : specials) {
    for (size_t at = 0; at <= 17; ++at) {
      // Each text has `at` copies of 'a', then the special character, then 24 - at copies of 'b'.
      // For example, at = 9 puts the special one byte past the first eight-byte boundary. Across
      // at = 0 to 17 it sits on both sides of offsets 8 and 16.
      const std::string text = std::string(at, 'a') + c + std::string(24 - at, 'b');
      std::string out;
      append_json_string(out, text);
      EXPECT_EQ(out, dump(Json(text))) << at << " " << Json(c).dump();
      EXPECT_EQ(json_text(Json(text)), dump(Json(text)));
      // In ASCII as the library writes it, but for DEL, which is ASCII.
      std::string ascii = "[";
      // Writing after an existing "[" checks that the ASCII writer appends and leaves earlier
      // content untouched.
      ASSERT_TRUE(append_ascii_json_string(ascii, text));
      // For DEL, the ASCII writer's text may differ from the library's ASCII dump. Only the
      // read-back check below applies to it.
      if (c != "\x7f") {
        EXPECT_EQ(ascii, "[" + Json(text).dump(-1, ' ', true)) << at << " " << Json(c).dump();
      }
      // Drops the leading "[" and parses the rest, which must give back the same string value
      // whatever escapes were used.
      EXPECT_EQ(Json::parse(ascii.substr(1)), Json(text));
    }
  }
  // A text that is not UTF-8, wherever it stops being so, adds nothing.
  for (std::string bad : {"\xff", "abcdefgh\xc3", "\xc3\xa9\xe2\x82", "\xed\xa0\x80",
                          "abc\xc0\x80"
                          "def"}) {
    // Starting from "kept" shows that a refused text leaves the output exactly as it was, with no
    // partial append.
    std::string out = "kept";
    EXPECT_FALSE(append_ascii_json_string(out, bad));
    EXPECT_EQ(out, "kept");
  }
  // These cover invalid UTF-8 in a string and in a key, the largest unsigned 64-bit value,
  // negative zero, 1e20, binary data, empty containers, and deep mixed nesting. json_text must
  // match dump for all of them.
  const Json values[] = {
      Json("bad \xff utf-8 \xc3"),
      Json::parse(R"({"a":[1,-2,18446744073709551615,2.5,-0.0,1e20,true,false,null,"x",{}],"b":{"c":[]}})"),
      Json{{"k\xff", 1}},
      Json::binary({1, 2, 3}),
      Json::array(),
      Json::object(),
      Json::parse(R"([[[]],[1,[2,{"y":[{},[]],"z":"w"}]],{"a":{"b":[{}]}},3])"),
  };
  for (const auto& v : values) EXPECT_EQ(json_text(v), dump(v));
}

TEST(JsonText, AsciiFormReadsBackToTheSameValue) {
  const std::pair<std::string, std::string> cases[] = {
      {R"(["plain",1,{"k":null}])", R"(["plain",1,{"k":null}])"},
      {"\"\xc3\xa9\"", R"("\u00e9")"},
      {"{\"\xe2\x82\xac\":\"a\\n\xf0\x9f\x8d\xb2"
       "b\"}",
       R"({"\u20ac":"a\n\ud83c\udf72b"})"},
      {"\"\xe2\x80\xa8\xef\xbf\xbf\xf4\x8f\xbf\xbf\"", R"("\u2028\uffff\udbff\udfff")"},
      {"\"" + std::string(20, 'x') + "\xc3\xa9" + std::string(20, 'y') + "\"",
       "\"" + std::string(20, 'x') + R"(\u00e9)" + std::string(20, 'y') + "\""},
  };
  for (const auto& [text, ascii] : cases) {
    EXPECT_EQ(ascii_json(text), ascii) << text;
    // Parsing both sides shows that the ASCII form carries the same value as the original.
    EXPECT_EQ(Json::parse(ascii_json(text)), Json::parse(text)) << text;
  }
  // A text that is ASCII already is the same memory, not a copy.
  std::string plain(100000, 'a');
  const char* at = plain.data();
  // 100000 bytes is far too large for any small-string buffer, so equal data pointers show the
  // input's heap buffer came back moved.
  EXPECT_EQ(ascii_json(std::move(plain)).data(), at);
}

TEST(Utf8, LossyReplacesEachIllFormedSequence) {
  // Each ill-formed sequence becomes U+FFFD (EF BF BD). A cut-off sequence counts as one
  // replacement, but the encoded surrogate gets three, one per byte. NUL survives, so the 3-byte
  // input grows to 5 bytes.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"plain", "plain"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"a\xff"
       "b",
       "a\xef\xbf\xbd"
       "b"},
      {"\xc3", "\xef\xbf\xbd"},
      {"\xe2\x82x", "\xef\xbf\xbdx"},  // one replacement for a cut-off sequence
      {"\xed\xa0\x80x", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdx"},
      {std::string_view("n\0\xff", 3), std::string_view("n\0\xef\xbf\xbd", 5)},
  };
  for (auto [in, out] : cases) {
    EXPECT_EQ(lossy_utf8(in), out) << in;
    // Whatever the input, the repaired text must pass the strict check.
    EXPECT_TRUE(valid_utf8(lossy_utf8(in)));
  }
}

TEST(BytesArgument, PartsBesideTheTextBecomeTheirArguments) {
  // Bytes of every value, line ends and base64 look-alikes among them.
  std::string body = "__tpd_base64__:Zm9v\n";
  for (int i = 0; i < 256; ++i) body.push_back(static_cast<char>(i));
  // Only arguments left null may receive a part, and "keep" shows that other arguments are left as
  // they are.
  Json args = {{"a", nullptr}, {"keep", 1}, {"b", nullptr}};
  // Parts take the body in list order, not key order: b gets bytes 0 to 19 and a gets bytes 20 to
  // 275.
  const Json parts = Json::parse(R"([{"key": "b", "size": 20}, {"key": "a", "size": 256}])");
  ASSERT_TRUE(attach_byte_parts(args, parts, body));
  ASSERT_TRUE(is_raw_bytes(args["a"]) && is_raw_bytes(args["b"]));
  const auto& a = args["a"].get_binary();
  const auto& b = args["b"].get_binary();
  EXPECT_EQ(std::string(b.begin(), b.end()), body.substr(0, 20));
  EXPECT_EQ(std::string(a.begin(), a.end()), body.substr(20));
  EXPECT_EQ(args["keep"], 1);
  // A command that wants something else names what came.
  ArgReader text(args, "write");
  text.get<std::string>("a");
  EXPECT_EQ(text.error_text(), "invalid args `a` for command `write`: expected a string, found bytes");

  Json empty = {{"a", nullptr}};
  // A zero-size part over an empty body still yields an empty bytes value, not null.
  ASSERT_TRUE(attach_byte_parts(empty, Json::parse(R"([{"key": "a", "size": 0}])"), ""));
  EXPECT_TRUE(is_raw_bytes(empty["a"]));
  EXPECT_TRUE(empty["a"].get_binary().empty());

  // The body here is "abc", 3 bytes. Sizes 2 + 2 overshoot it, a size of 1 leaves bytes unclaimed,
  // "x" is absent, "keep" is not null, and a repeated key is refused. Each message follows the
  // prefix "the request's byte parts ".
  const std::pair<const char*, const char*> refused[] = {
      {R"({"key": "a", "size": 1})", "are not an array"},
      {R"([{"key": "a"}])", "are not each {\"key\": text, \"size\": n}"},
      {R"([{"key": "a", "size": -1}])", "are not each {\"key\": text, \"size\": n}"},
      {R"([{"key": 1, "size": 1}])", "are not each {\"key\": text, \"size\": n}"},
      {R"([{"key": "x", "size": 1}])", "name an argument that is not left null"},
      {R"([{"key": "keep", "size": 1}])", "name an argument that is not left null"},
      {R"([{"key": "a", "size": 2}, {"key": "b", "size": 2}])", "are longer than the bytes sent"},
      {R"([{"key": "a", "size": 1}])", "are shorter than the bytes sent"},
      {R"([{"key": "a", "size": 1}, {"key": "a", "size": 2}])", "name the argument `a` twice"},
  };
  for (const auto& [text, why] : refused) {
    Json before = {{"a", nullptr}, {"keep", 1}, {"b", nullptr}};
    Json after = before;
    auto result = attach_byte_parts(after, Json::parse(text), "abc");
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().message, std::string("the request's byte parts ") + why) << text;
    // On any refusal the arguments compare equal to their starting copy, so no part was attached.
    EXPECT_EQ(after, before) << text;
    // The same from a buffer, the request's text before the bytes.
    Json taken = before;
    // This buffer overload skips the first 3 bytes, "{}\n". That leaves the same "abc", so the
    // same messages are expected.
    result = attach_byte_parts(taken, Json::parse(text), std::vector<uint8_t>{'{', '}', '\n', 'a', 'b', 'c'}, 3);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().message, std::string("the request's byte parts ") + why) << text;
    EXPECT_EQ(taken, before) << text;
  }
}

TEST(BytesArgument, TheLastPartTakesTheBufferItCameIn) {
  const std::string head = "{\"cmd\": \"x\"}\n";
  std::vector<uint8_t> buffer(head.begin(), head.end());
  // 3000 bytes follow the request's text: part b takes the first 1000 and part a the remaining
  // 2000.
  for (int i = 0; i < 3000; ++i) buffer.push_back(static_cast<uint8_t>(i * 7));
  const std::vector<uint8_t> sent(buffer.begin() + head.size(), buffer.end());
  // The buffer's address is taken before the move, for the pointer check below.
  const uint8_t* storage = buffer.data();
  Json args = {{"a", nullptr}, {"b", nullptr}};
  // The buffer is moved in, with the head's length as the offset where the bytes begin.
  ASSERT_TRUE(attach_byte_parts(args, Json::parse(R"([{"key": "b", "size": 1000}, {"key": "a", "size": 2000}])"),
                                std::move(buffer), head.size()));
  EXPECT_EQ(std::vector<uint8_t>(args["b"].get_binary()), std::vector<uint8_t>(sent.begin(), sent.begin() + 1000));
  EXPECT_EQ(std::vector<uint8_t>(args["a"].get_binary()), std::vector<uint8_t>(sent.begin() + 1000, sent.end()));
  // Moved, not copied: the pixels of a picture are not made twice.
  EXPECT_EQ(args["a"].get_binary().data(), storage);

  // The announced total is the sum of sizes: 1000 + 2000 = 3000.
  EXPECT_EQ(announced_part_bytes(Json::parse(R"([{"key": "b", "size": 1000}, {"key": "a", "size": 2000}])")), 3000u);
  // A non-array, a negative size, a missing size, and sizes whose sum exceeds 64 bits (the largest
  // value plus 1) all give 0.
  for (const char* odd :
       {R"({"size": 1})", R"([{"size": -1}])", R"([{"key": "a"}])", R"([{"size": 18446744073709551615}, {"size": 1}])"})
    EXPECT_EQ(announced_part_bytes(Json::parse(odd)), 0u) << odd;
}

TEST(Envelope, AnswersAndEvents) {
  // A raw value's line end becomes a blank, so "[1,\n2]" is written as "[1, 2]". The id text "7"
  // is inserted unchanged.
  EXPECT_EQ(answer_text(Reply::raw("[1,\n2]"), "7"), R"({"id":7,"ok":true,"value":[1, 2]})");
  EXPECT_EQ(answer_text(Reply::error("no \"such\"\nthing")), R"({"ok":false,"error":"no \"such\"\nthing"})");
  // Invalid UTF-8 in a raw value is replaced with U+FFFD. The id is already JSON text, so "\"a\""
  // is inserted as the string "a".
  EXPECT_EQ(answer_text(Reply::raw("\"\xff\""), "\"a\""), "{\"id\":\"a\",\"ok\":true,\"value\":\"\xef\xbf\xbd\"}");
  // Bytes, where no transport carries them as they are: the array of their values.
  EXPECT_EQ(answer_text(Reply::bytes_of(std::string("\0\n\x7f\xff", 4)), "1"),
            R"({"id":1,"ok":true,"value":[0,10,127,255]})");
  // Without an id, the answer has no id field at all.
  EXPECT_EQ(answer_text(Reply::bytes_of("")), R"({"ok":true,"value":[]})");
  // An event is wrapped with its handler number, and the event text is inserted unchanged.
  EXPECT_EQ(event_text(3, R"({"event":"e","payload":null})"), R"({"handler":3,"event":{"event":"e","payload":null}})");
}

TEST(Envelope, ALargeValueWithRoomIsWrappedInPlaceWithTheSameText) {
  std::string body = "[\"" + std::string(5000, 'x') + "\",\n2]";
  const std::string expected = "{\"id\":7,\"ok\":true,\"value\":[\"" + std::string(5000, 'x') + "\", 2]}";
  std::string tight = body;
  tight.shrink_to_fit();
  // The shrunken copy has no spare capacity, so the answer is built in a new string, which still
  // ends with spare capacity.
  const std::string copied = answer_text(Reply::raw(tight), "7");
  EXPECT_EQ(copied, expected);
  EXPECT_GT(copied.capacity(), copied.size());
  std::string roomy;
  // Reserving kEnvelopeRoom bytes beyond the value lets the envelope be written around the value
  // inside its own buffer.
  roomy.reserve(body.size() + kEnvelopeRoom);
  roomy = body;
  const char* buffer = roomy.data();
  const std::string wrapped = answer_text(Reply::raw(std::move(roomy)), "7");
  EXPECT_EQ(wrapped, expected);
  // The value's own memory.
  EXPECT_EQ(wrapped.data(), buffer);
  // Either way there is room left for a transport's line end.
  EXPECT_GT(wrapped.capacity(), wrapped.size());
}

// Builds depth opening brackets followed by the same number of closing ones; for example,
// nested(2) is "[[]]".
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(RequestJson, NestingLimitAndParserErrors) {
  const std::string too_deep = "the request nests arrays and objects deeper than 512 levels";
  struct Case {
    std::string text;
    std::string error;  // empty: parsed
  };
  // Nesting up to 512 levels is read and 513 is refused, as is a 60000-level payload. An unpaired
  // surrogate, a raw 0xff byte, an overflowing number, trailing text and a repeated key in one
  // object are also refused. Equal keys in separate objects are fine, and a NUL ends the text
  // early.
  const Case cases[] = {
      {nested(512), ""},
      {nested(513), too_deep},
      {R"({"id":4,"args":{"payload":)" + nested(60000) + "}}", too_deep},
      {R"({"id":1,"cmd":"\ud800"})", "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
      {"{\"id\":1,\"cmd\":\"\xff\"}", "invalid string: ill-formed UTF-8 byte"},
      {R"({"id":1,"n":1e400})", "number overflow parsing '1e400'"},
      {R"({"id":1} x)", "syntax error while parsing value"},
      {R"({"id":1,"args":{"options":{"cwd":"/a","cwd":"/b"}}})", "duplicate field `cwd`"},
      {R"({"id":1,"a":[{"k":1},{"k":2}]})", ""},
      // The parser would stop at the NUL and take what came before.
      {std::string("{\"id\":1}\0text", 13), "a NUL byte at offset 8; expected end of input"},
      {std::string("{}\0", 3), "a NUL byte at offset 2"},
  };
  for (const auto& c : cases) {
    auto p = parse_request_json(c.text);
    if (c.error.empty()) {
      EXPECT_FALSE(p.error) << *p.error;
    } else {
      ASSERT_TRUE(p.error) << c.text.substr(0, 40);
      // Only a substring of the error is required, so parser wording around it may vary.
      EXPECT_NE(p.error->find(c.error), std::string::npos) << *p.error;
    }
  }
  // What was read before the stop is kept, so the id is known.
  EXPECT_EQ(parse_request_json(cases[2].text).value["id"], 4);
  EXPECT_EQ(parse_request_json(cases[4].text).value["id"], 1);
}

TEST(RequestJson, IntegersBeyond64BitsStayApartFromReals) {
  // 2^64 and -2^63-1 do not fit 64 bits and become wide integers, while the largest unsigned and
  // the smallest signed values still fit. A number written with an exponent or a fraction is a
  // float, but an integer written out in digits stays wide even when nested.
  auto p = parse_request_json(
      "[18446744073709551616, -9223372036854775809, 18446744073709551615, -9223372036854775808, 1e20, 2.5, "
      "{\"a\": [100000000000000000000]}]");
  ASSERT_FALSE(p.error);
  const Json& v = p.value;
  EXPECT_TRUE(is_wide_integer(v[0]));
  EXPECT_TRUE(is_wide_integer(v[1]));
  EXPECT_TRUE(v[2].is_number_unsigned());
  EXPECT_TRUE(v[3].is_number_integer());
  EXPECT_TRUE(v[4].is_number_float());
  EXPECT_TRUE(v[5].is_number_float());
  EXPECT_TRUE(is_wide_integer(v[6]["a"][0]));
  EXPECT_EQ(wide_integer_text(v[1]), "-9223372036854775809");
  // plain_json turns wide integers into doubles, so 2^64 prints as 1.8446744073709552e+19, while
  // the values that fit keep their exact digits.
  EXPECT_EQ(plain_json(v).dump(),
            "[1.8446744073709552e+19,-9.223372036854776e+18,18446744073709551615,-9223372036854775808,1e+20,2.5,"
            "{\"a\":[1e+20]}]");

  // Readers of numbers take it as the number it is; integer readers refuse it.
  Json args = {{"x", v[0]}, {"n", v[0]}};
  ArgReader r(args, "c");
  // A real-number reader takes the wide integer as its double value. An unsigned 64-bit reader
  // refuses it, and the message quotes its full digits.
  EXPECT_EQ(r.get<double>("x"), 18446744073709551616.0);
  r.get<uint64_t>("n");
  EXPECT_EQ(
      r.error_text(),
      "invalid args `n` for command `c`: expected an unsigned 64-bit integer, found integer `18446744073709551616`");
}

// The value with the kind of every number and wide integer spelled out, so
// that 0 and 0u or 1 and 1.0 differ.
std::string typed(const Json& v) {
  // Each number gets a prefix for its kind, such as w, u, i or f; for example, 0 gives "u0", 1.0
  // gives "f1.0", and 2^64 gives "w18446744073709551616".
  if (is_wide_integer(v)) return "w" + wide_integer_text(v);
  switch (v.type()) {
    case Json::value_t::number_unsigned: return "u" + v.dump();
    case Json::value_t::number_integer: return "i" + v.dump();
    case Json::value_t::number_float: return "f" + v.dump();
    case Json::value_t::array: {
      std::string out = "[";
      for (const auto& e : v) out += typed(e) + ",";
      return out + "]";
    }
    case Json::value_t::object: {
      std::string out = "{";
      // Keys are written as JSON text in the object's iteration order, so two objects agree only
      // if their keys come out in the same order.
      for (auto it = v.begin(); it != v.end(); ++it) out += Json(it.key()).dump() + ":" + typed(it.value()) + ",";
      return out + "}";
    }
    default: return v.dump();
  }
}

// A large request is read by another reader than a small one: padded with
// trailing blanks past its size, every text reads to the same value, of the
// same kinds, or fails with the same text.
TEST(RequestJson, LargeRequestsReadAsSmallOnes) {
  // The texts cover ids and commands, integers at each 64-bit edge and beyond, floats from
  // subnormal to maximum, all escapes, empty and nested containers, key order, depths on both
  // sides of 512, and each kind of refusal.
  const std::string texts[] = {
      R"({"id":1,"cmd":"plugin:path|join","args":{"paths":["a","..","b"]}})",
      R"([0, -0, 1, -1, 9223372036854775807, 9223372036854775808, -9223372036854775808, 18446744073709551615])",
      R"([18446744073709551616, -9223372036854775809, 100000000000000000000])",
      R"([0.0, -0.0, 1.5, 1e20, 2E-3, -1e-400, 1.7976931348623157e308, 5e-324])",
      R"({"dates":["2024-01-02"],"n":0})",
      R"({"dates":["2024-01-02"],"n":-0})",
      R"({"s":"\" \\ \/ \b \f \n \r \t \u0000 \u00e9 \u20ac \ud83c\udf72 é € 🍲"})",
      R"({"e":{},"a":[],"t":true,"f":false,"z":null,"o":{"b":{"c":[[],[{}]]}}})",
      R"({"b":1,"a":2,"c":{"z":1,"y":2}})",
      nested(512),
      nested(513),
      R"({"id":4,"args":{"payload":)" + nested(2000) + "}}",
      R"({"id":1,"cmd":"\ud800"})",
      R"({"id":1,"cmd":"\udc00x"})",
      R"({"id":1,"cmd":"\u12"})",
      "{\"id\":1,\"cmd\":\"\xff\"}",
      "{\"id\":1,\"cmd\":\"\xc0\x80\"}",
      "{\"id\":1,\"cmd\":\"a\x01\"}",
      R"({"id":1,"n":1e400})",
      R"({"id":1,"n":01})",
      R"({"id":1,"n":1.})",
      R"({"id":1,"n":+1})",
      R"({"id":1,"n":tru})",
      R"({"id":1} x)",
      R"({"id":1,})",
      R"([1,2,])",
      R"({"id":1,"args":{"options":{"cwd":"/a","cwd":"/b"}}})",
      R"({"id":1,"a":[{"k":1},{"k":2}]})",
      std::string("{\"id\":1}\0text", 13),
  };
  for (const auto& text : texts) {
    // 8192 trailing blanks make the text large enough for the other reader, but they are only
    // whitespace, so the value and error must stay the same.
    const std::string large = text + std::string(8192, ' ');
    const auto small = parse_request_json(text);
    const auto big = parse_request_json(large);
    EXPECT_EQ(big.error, small.error) << text.substr(0, 60);
    EXPECT_EQ(typed(big.value), typed(small.value)) << text.substr(0, 60);
  }
  // A large string, the case the second reader is for, arrives whole.
  const std::string body(1 << 20, 'x');
  auto p = parse_request_json(R"({"id":2,"args":{"paths":[")" + body + R"("]}})");
  ASSERT_FALSE(p.error);
  EXPECT_EQ(p.value["args"]["paths"][0], body);
  EXPECT_TRUE(p.value["id"].is_number_unsigned());
}

// Every transport reads a request's text here: its parts, and its refusals
// with the id where it was read.
TEST(RequestText, PartsRefusalsAndTheSizeBound) {
  auto r = read_request(R"({"id":7,"cmd":"plugin:path|join","args":{"paths":["a"]},"parts":[]})");
  ASSERT_FALSE(r.error) << *r.error;
  EXPECT_EQ(r.id, Json(7));
  EXPECT_EQ(r.command, "plugin:path|join");
  EXPECT_EQ(r.args, Json::parse(R"({"paths":["a"]})"));
  EXPECT_EQ(r.parts, Json::array());
  // Null args become an empty object, an absent id is reported as no id, and absent parts stay
  // null.
  r = read_request(R"({"cmd":"x","args":null})");
  ASSERT_FALSE(r.error);
  EXPECT_FALSE(r.id);
  EXPECT_EQ(r.args, Json::object());
  EXPECT_TRUE(r.parts.is_null());

  const std::string not_request = "the request is not a JSON object with a command text \"cmd\"";
  // Texts that are not objects, or whose "cmd" is missing or not a string, get the same refusal. A
  // NUL at offset 22 ends the 22-byte object, and a repeated key inside args is also refused.
  const std::pair<std::string, std::string> refused[] = {
      {R"({"id":"raw"})", not_request},
      {R"({"id":"raw","cmd":1})", not_request},
      {R"(["cmd"])", not_request},
      {std::string("{\"id\":\"raw\",\"cmd\":\"x\"}\0text", 27), "a NUL byte at offset 22"},
      {R"({"id":"raw","cmd":"x","args":{"a":1,"a":2}})", "duplicate field `a`"},
  };
  for (const auto& [text, error] : refused) {
    r = read_request(text);
    ASSERT_TRUE(r.error) << text;
    EXPECT_NE(r.error->find(error), std::string::npos) << *r.error;
    // Each text that is an object reports the id "raw" it was read with, even when refused.
    if (text.starts_with("{")) {
      EXPECT_EQ(r.id, Json("raw")) << text;
    }
  }

  // Over the bound: refused unparsed, with its size, and the id of its head.
  std::string large = R"({"id":9,"cmd":"plugin:path|join","args":{"paths":[")";
  // Resizing to one past the bound minus 4, then adding the 4-byte tail, makes the text exactly
  // one byte over kMaxRequestSize.
  large.resize(kMaxRequestSize + 1 - 4, 'x');
  large += "\"]}}";
  ASSERT_EQ(large.size(), kMaxRequestSize + 1);
  r = read_request(large);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, "the request is " + std::to_string(kMaxRequestSize + 1) + " bytes, more than the " +
                          std::to_string(kMaxRequestSize) + " bytes a request may hold");
  EXPECT_EQ(r.id, Json(9));
  // Removing one 'x' just before the 5-byte-from-end tail brings the text down to the bound, where
  // it is read.
  large.erase(large.size() - 5, 1);
  EXPECT_FALSE(read_request(large).error);
  // With no known size, the message says only that the request is longer than the bound.
  EXPECT_EQ(request_size_refusal(std::nullopt),
            "the request is longer than the " + std::to_string(kMaxRequestSize) + " bytes a request may hold");
}

}  // namespace
}  // namespace lw

// The console's parser against nlohmann's on the texts where parsers part ways: both must accept
// the same texts and build the same values, down to the kind of number and the sign of a zero.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/json_reader.hpp"

namespace velmork {
namespace {

// With false for exceptions, nlohmann returns a discarded value on bad text. Turning that into
// nullopt gives it the same shape as readJson's result, so the two can be compared directly.
std::optional<Json> reference(const std::string& text) {
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

TEST(JsonReader, AcceptsAndBuildsWhatTheReferenceParserDoes) {
  // Texts holding a NUL byte are given an explicit length; without it "1\0" would arrive as plain
  // "1" and test nothing new. The integers lie on both sides of the signed and unsigned 64-bit
  // limits, where a parser must change the kind of number.
  const std::vector<std::string> texts = {
      // values and whitespace
      "0", "-0", "1", "-1", " \t\r\n true \n", "false", "null", "\"\"", "[]", "{}", "[ ]", "{ }",
      R"({"a":[1,{"b":null}],"c":"d"})", "", " ", "tru", "nul", "truex", "[1,]", "{\"a\":1,}", "[,1]",
      "{,}", "{\"a\" 1}", "{\"a\":}", "{1:2}", "[1 2]", "1 2", "\"a\" x", "[\"a\":1]", "{\"a\":1]", "[1}",
      std::string("1\0", 2), std::string("{} \0x", 5), std::string("[1\0]", 5), std::string("\0", 1),
      std::string("\"a\0b\"", 5),
      // numbers: kinds, limits, grammar
      "9223372036854775807", "9223372036854775808", "-9223372036854775808", "-9223372036854775809",
      "18446744073709551615", "18446744073709551616", "-18446744073709551616", "123456789012345678901234567890",
      "0.5", "-0.0", "1e3", "1E3", "1e+3", "1e-3", "2.5e-3", "1.7976931348623157e308", "1.8e308", "-1e999",
      "1e-400", "-1e-400", "4.9e-324", "2e-324", "2.2250738585072011e-308", "0.1", "0.30000000000000004",
      "01", "-01", "00", "1.", ".5", "-", "+1", "1e", "1e+", "1.e3", "-.5", "0x10", "Infinity", "NaN",
      "1.0", "100", "1e0", "[0,-0,0.0,-0.0]", "3.141592653589793238462643383279",
      // strings: escapes, surrogates, UTF-8
      R"("\" \\ \/ \b \f \n \r \t")", R"("\u0041\u00e9\u4e2d")", R"("\u0000")", R"("\uD83D\uDE00")",
      R"("\ud83d\ude00")", R"("\uD83D")", R"("\uD83Dx")", R"("\uD83D\u0041")", R"("\uDE00")",
      R"("\uD83D\uD83D")", R"("\u12")", R"("\u12G4")", R"("\x")", R"("\")", "\"abc", "\"a\tb\"", "\"a\nb\"",
      "\"\x7f\"", "\"\xc3\xa9\"", "\"\xe4\xb8\xad\"", "\"\xf0\x9f\x98\x80\"", "\"\xc0\x80\"", "\"\xc1\xbf\"",
      "\"\xc2\"", "\"\xe0\x80\x80\"", "\"\xe0\xa0\x80\"", "\"\xed\xa0\x80\"", "\"\xed\x9f\xbf\"",
      "\"\xef\xbf\xbf\"", "\"\xf0\x80\x80\x80\"", "\"\xf0\x90\x80\x80\"", "\"\xf4\x8f\xbf\xbf\"",
      "\"\xf4\x90\x80\x80\"", "\"\xf5\x80\x80\x80\"", "\"\xff\"", "\"\x80\"", "\"\xe4\xb8\"", "\"\xe4\xb8x\"",
      // byte-order mark
      "\xef\xbb\xbf{}", "\xef\xbb\xbf", "\xef\xbb{}", "\xef{}", " \xef\xbb\xbf{}", "\xef\xbb\xbf\xef\xbb\xbf{}",
      // repeated keys keep their first place and the last value
      R"({"a":1,"b":2,"a":{"c":3}})", R"({"a":[1],"a":[2,3],"b":0,"a":null})",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(testing::PrintToString(text));
    // No text in the list nests anywhere near 64 levels, so the depth limit cannot cause a
    // difference.
    const auto ours = readJson(text, 64);
    const auto theirs = reference(text);
    // Must be an ASSERT: if only our parser accepted the text, the comparison below would
    // dereference an empty optional.
    ASSERT_EQ(ours.has_value(), theirs.has_value());
    if (ours) {
      // Plain == would be too weak, since nlohmann treats 1 and 1.0 as equal, and 0.0 equals -0.0.
      EXPECT_TRUE(sameJson(*ours, *theirs)) << ours->dump() << " against " << theirs->dump();
    }
  }
}

TEST(JsonReader, NumbersKeepTheirKindAndAZeroItsSign) {
  // The first value is 2^64 - 1, the largest unsigned integer, and the second -2^63, the smallest
  // signed one. The third is one past the unsigned range and so becomes a double.
  const auto list = readJson("[18446744073709551615,-9223372036854775808,18446744073709551616,-0,-0.0,1e-400]", 64);
  ASSERT_TRUE(list);
  EXPECT_TRUE((*list)[0].is_number_unsigned());
  // is_number_integer is true for unsigned values as well, so the second condition is what shows a
  // signed one.
  EXPECT_TRUE((*list)[1].is_number_integer() && !(*list)[1].is_number_unsigned());
  EXPECT_TRUE((*list)[2].is_number_float());
  EXPECT_TRUE((*list)[3].is_number_integer());
  // Comparing with 0.0 could not tell the sign, as both zeros are equal. The integer -0 before it
  // has no sign to keep.
  EXPECT_TRUE(std::signbit((*list)[4].get<double>()));
  // A number too small for a double becomes zero and is not an error.
  EXPECT_EQ((*list)[5].get<double>(), 0.0);
}

TEST(JsonReader, NestingDeeperThanTheLimitIsRefused) {
  // nested(2) is "[[]]". The limit itself is still allowed: 64 levels pass and 65 do not.
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(readJson(nested(64), 64));
  EXPECT_FALSE(readJson(nested(65), 64));
  // Objects and arrays count alike: two objects and one array make three levels.
  EXPECT_TRUE(readJson(R"({"a":{"b":[1]}})", 3));
  EXPECT_FALSE(readJson(R"({"a":{"b":[1]}})", 2));
  // Brackets inside strings are text.
  EXPECT_TRUE(readJson("[\"" + std::string(100, '[') + "\"]", 1));
}

TEST(JsonReader, ReadsNumbersTheSameWhateverTheLocale) {
  // The window's toolkit takes the locale from the environment; some write a decimal comma.
  const char* before = std::setlocale(LC_NUMERIC, nullptr);
  // Copied at once, because a later setlocale call may overwrite the text behind the returned
  // pointer.
  const std::string saved = before ? before : "C";
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"}) {
    // setlocale returns null for a locale that is not installed; that name is skipped and the
    // others still run.
    if (!std::setlocale(LC_NUMERIC, name)) continue;
    const auto list = readJson("[1.5,2.5e-3,1e-400]", 64);
    ASSERT_TRUE(list);
    // Number reading that follows the locale would stop at the dot under a decimal comma and give
    // 1.
    EXPECT_EQ((*list)[0].get<double>(), 1.5);
    EXPECT_EQ((*list)[1].get<double>(), 0.0025);
    EXPECT_EQ((*list)[2].get<double>(), 0.0);
  }
  // The locale belongs to the whole process, so leaving it changed would affect tests that run
  // later.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

}  // namespace
}  // namespace velmork

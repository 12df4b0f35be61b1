/*
 * Checks the small helpers for decimal arithmetic, unit conversion, time stamps, routes and JSON
 * text against fixed expected values. Most tests run a table of cases through a helper and compare
 * with exact equality rather than a tolerance, so a difference in the last bit of a double fails.
 * The tests share no data, but those on LocalTimeTest need the time zone its SetUp puts in place.
 * Several JSON tests write a value and read it back, so writer and reader have to change together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "core/json.hpp"
#include "core/numbers.hpp"
#include "core/route.hpp"
#include "core/time_format.hpp"

namespace velmork {
namespace {

// One row of the arithmetic table. The loop takes '+' as addition and any other op as subtraction.
struct DecimalCase {
  double a;
  char op;
  double b;
  double expected;
};

// Plain binary arithmetic would fail here: 0.1 + 0.2 gives 0.30000000000000004, while the expected
// literal is the double nearest to 0.3.
TEST(DecimalArithmetic, IsExactInDecimals) {
  const DecimalCase cases[] = {
      {0.1, '+', 0.2, 0.3},   {12.5, '+', 0.25, 12.75}, {12.5, '-', 0.1, 12.4}, {1, '-', 0.1, 0.9},
      {0.3, '-', 0.1, 0.2},   {20, '+', 1, 21},         {-0.1, '-', 0.2, -0.3}, {1.005, '+', 0, 1.005},
      {99.9, '+', 0.1, 100},  {0.07, '+', 0.01, 0.08},
  };
  for (const auto& c : cases) {
    const double result = c.op == '+' ? decimalAdd(c.a, c.b) : decimalSubtract(c.a, c.b);
    EXPECT_EQ(result, c.expected) << c.a << ' ' << c.op << ' ' << c.b;
  }
}

// The display conversions round to one decimal, so 20 kg gives 44.1 lb and 44.1 lb gives 20 kg
// again. The machine conversion keeps more digits: 44.1 * 0.4535924 = 20.00342484, expected as
// 20.003425.
TEST(UnitConversion, UsesTheStatedFactorsAndRounding) {
  EXPECT_EQ(kgToLb(20), 44.1);
  EXPECT_EQ(lbToKg(44.1), 20);
  EXPECT_EQ(lbToKgForMachine(44.1), 20.003425);
  EXPECT_EQ(lbToKgForMachine(100), 45.35924);
  EXPECT_EQ(kgToLb(0), 0);
  EXPECT_EQ(kgToLb(2.5), 5.5);
  // Ties go away from zero, for negative values too: -12.35 becomes -12.4, not -12.3.
  EXPECT_EQ(roundTo(-12.35, 1), -12.4);
  EXPECT_EQ(roundTo(0.5, 0), 1);
}

// Rounding follows a value's decimal text (1.005 -> 1.01, 0.285 -> 0.29): the quick way taken
// away from ties must give the same figure as rounding the text itself, across ranges of values.
TEST(UnitConversion, RoundingAgreesWithTheDecimalText) {
  // The slow reference: it cuts the text after the wanted decimals, reads the digits as a whole
  // number and steps it by one if the next digit is 5 or more. For 1.005 to 2 decimals the digits
  // are "100", the next digit is '5', so 101 / 100 = 1.01.
  const auto onText = [](double value, int decimals) {
    const std::string text = numberText(value);
    const auto dot = text.find('.');
    // A text with no more decimals than asked for needs no rounding. This return also guarantees
    // that the digit looked up below exists.
    if (dot == std::string::npos || text.size() - dot - 1 <= static_cast<std::size_t>(decimals)) return value;
    std::string digits = text.substr(0, dot) + text.substr(dot + 1, static_cast<std::size_t>(decimals));
    double whole = std::strtod(digits.c_str(), nullptr);
    // The direction comes from value, not from whole, which may be zero: -0.005 to 2 decimals has
    // the digits "-000" and must still step down to -0.01.
    if (text[dot + 1 + static_cast<std::size_t>(decimals)] >= '5') whole += value < 0 ? -1 : 1;
    return whole / std::pow(10.0, decimals);
  };
  int ties = 0;
  for (int i = -6000; i <= 6000; ++i) {
    for (const double value : {i / 1000.0, i * 0.0037, i * 0.15, i / 8.0}) {
      // onText finds digits by their distance from the dot, which an exponent form would break.
      if (numberText(value).find('e') != std::string::npos) continue;
      for (int decimals = 0; decimals <= 3; ++decimals) {
        ASSERT_EQ(roundTo(value, decimals), onText(value, decimals)) << value << " to " << decimals;
      }
      // A text ending in 5 is a tie when rounded to one decimal fewer, as 1.005 is at two. The i /
      // 1000.0 series alone gives 1200 of them, for each i ending in 5.
      ties += numberText(value).ends_with('5') ? 1 : 0;
    }
  }
  EXPECT_GT(ties, 500);  // the sweep does reach the ties
}

// Fixes the zone to UTC so that local times match the literals on any machine. Nothing restores
// TZ, so later tests in the same process run in UTC as well.
class LocalTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the changed TZ.
    tzset();
  }
};

// 2023-04-05 09:05:03.070 UTC
constexpr std::int64_t morning = 1680685503070;

// The part after the dot is a count of milliseconds, not a decimal fraction: 70 ms is written
// ".70" and 45 ms ".45".
TEST_F(LocalTimeTest, ClockStampHasNoLeadingZeros) {
  EXPECT_EQ(clockStamp(morning), "9:5:3.70");
  EXPECT_EQ(clockStamp(1680703389045), "14:3:9.45");
  EXPECT_EQ(clockStamp(1680652800000), "0:0:0.0");
}

TEST_F(LocalTimeTest, DatesArePaddedToTheirWidths) {
  EXPECT_EQ(formatDate(morning), "2023-04-05");
  EXPECT_EQ(formatDateTime(morning), "2023-04-05 09:05:03");
}

// Zero is a value and stays in the route; null and the empty string drop their key altogether.
// With no parameters there is no '?' either.
TEST(Route, LeavesOutEmptyAndNullValuesAndPassesEveryValueAsText) {
  const Json params = {{"uniqueCode", "M03"}, {"count", 16}, {"active", 0}, {"plan", nullptr}, {"note", ""}};
  EXPECT_EQ(buildRoute("pages/training/index", params), "pages/training/index?uniqueCode=M03&count=16&active=0");
  EXPECT_EQ(buildRoute("pages/home/index", Json::object()), "pages/home/index");
  EXPECT_EQ(buildRoute("pages/home/index", {{"active", 1.5}, {"flag", true}}), "pages/home/index?active=1.5&flag=true");

  // The '&' and '=' inside the value must come back as part of it, not split it into further
  // parameters. Types do not survive the trip: the number 2 returns as the text "2".
  const Route parsed = parseRoute(buildRoute("pages/x", {{"a", "b&c=d"}, {"n", 2}}));
  EXPECT_EQ(parsed.path, "pages/x");
  EXPECT_EQ(parsed.params.at("a"), "b&c=d");
  EXPECT_EQ(parsed.params.at("n"), "2");
}

// The keys are deliberately not in alphabetical order, so a sorting object type would fail. NaN
// has no JSON form and is written as null, and 20.0 loses its fraction.
TEST(JsonText, WritesShortestNumbersAndKeepsFieldOrder) {
  Json message;
  message["userId"] = 0;
  message["dataType"] = "modifyPowerOrSpeed";
  message["data"] = {{"powerIn", 20.0}, {"powerOut", 21.5}, {"speedIn", 45.35924}, {"sum", 0.1 + 0.2},
                     {"small", 1e-7}, {"nan", std::numeric_limits<double>::quiet_NaN()}, {"none", nullptr}};
  EXPECT_EQ(toText(message),
            R"({"userId":0,"dataType":"modifyPowerOrSpeed","data":{"powerIn":20,"powerOut":21.5,)"
            R"("speedIn":45.35924,"sum":0.30000000000000004,"small":1e-7,"nan":null,"none":null}})");
}

// Pins where the notation changes: plain digits below 1e21 and down to 0.000001, an exponent at
// 1e21 and for 2.5e-7.
TEST(JsonText, NumbersAreWrittenInTheirShortestFormAtEveryMagnitude) {
  const std::pair<double, const char*> cases[] = {
      {1.8e16, "18000000000000000"},
      {1.8e16 + 2, "18000000000000002"},
      {1.2345678901234567e20, "123456789012345670000"},  // not every digit of the double
      {9.87654321e20, "987654321000000000000"},
      {-3e18, "-3000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {-2.5e-7, "-2.5e-7"},
      {0.000001, "0.000001"},
      {123.456, "123.456"},
      {0.1, "0.1"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(numberText(value), text);
    // Reading the text back must give the same double, so the shortest form may not lose
    // precision.
    EXPECT_EQ(*parseNumber(numberText(value)), value) << text;
  }
}

TEST(JsonText, InvalidUtf8IsWrittenWithReplacementCharacters) {
  // The literal is split because \xff followed directly by b would be read as one longer hex
  // escape. The expected text below is split for the same reason; its bytes EF BF BD are U+FFFD in
  // UTF-8.
  const Json bad = {{"name", std::string("a\xff" "b")}};
  EXPECT_EQ(toText(bad), "{\"name\":\"a\xEF\xBF\xBD" "b\"}");
}

// Uses the library's own dump as the reference: compact, non-ASCII left unescaped, invalid bytes
// replaced. The inputs include a character cut off after two of its three bytes.
TEST(JsonText, TextsAreWrittenAsNlohmannWritesThem) {
  // Keys and values, plain or needing escapes or replacements, in keys as in values.
  for (const std::string& text : {std::string("power"), std::string("a \"quoted\" \\ path/"), std::string("tab\tnew\nline\x01\x1f\x7f"),
                                 std::string("\xe4\xb8\xad\xe6\x96\x87 caf\xc3\xa9"), std::string("cut \xe4\xb8"), std::string("\0", 1), std::string()}) {
    SCOPED_TRACE(testing::PrintToString(text));
    // The nested braces make an object with one field, so the same text is tried as key and as
    // value.
    const Json record = {{text, text}};
    EXPECT_EQ(toText(record), record.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace));
  }
}

// Bad input must come back as an empty result. Brackets inside a string are no nesting, so the
// long text of them is accepted.
TEST(JsonText, ParsingRejectsWhatIsNotJsonOrTooDeep) {
  EXPECT_FALSE(parseJson("{\"a\":").has_value());
  EXPECT_FALSE(parseJson("not json").has_value());
  EXPECT_FALSE(parseJson(std::string(100000, '[')).has_value());
  EXPECT_TRUE(parseJson(R"({"a":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["})").has_value());
  const auto parsed = parseJson(R"({"b":1,"a":2})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(toText(*parsed), R"({"b":1,"a":2})");
}

// The whole text must be a finite number, with blanks around it allowed. "1e999" is refused
// because it overflows a double, and a boolean does not count as 1.
TEST(JsonText, ReadsNumbersFromNumbersAndNumericText) {
  EXPECT_EQ(readNumber(Json(12.5)), 12.5);
  EXPECT_EQ(readNumber(Json("12.5")), 12.5);
  EXPECT_EQ(readNumber(Json(" 3 ")), 3);
  EXPECT_EQ(readNumber(Json("-0.5")), -0.5);
  EXPECT_FALSE(readNumber(Json("")).has_value());
  EXPECT_FALSE(readNumber(Json("12abc")).has_value());
  EXPECT_FALSE(readNumber(Json("inf")).has_value());
  EXPECT_FALSE(readNumber(Json("nan")).has_value());
  EXPECT_FALSE(readNumber(Json("1e999")).has_value());
  EXPECT_FALSE(readNumber(Json(true)).has_value());
  EXPECT_FALSE(readNumber(Json(nullptr)).has_value());
}

// Numbers a peer sends that are no integer we can hold: nothing, never a cast of them.
TEST(JsonText, IntegersComeOnlyFromFiniteNumbersWithinTheExactRange) {
  struct Case {
    Json value;
    Rounding rounding;
    std::optional<std::int64_t> integer;
  };
  // Being within 64 bits is not enough: 9223372036854775807 is refused because it lies beyond
  // 2^53, where doubles stop holding each integer, while 9e15 is still below that. Nearest takes
  // the tie 2.5 to 3.
  const std::vector<Case> cases = {
      {Json(12), Rounding::exact, 12},
      {Json("12"), Rounding::exact, 12},
      {Json(2.5), Rounding::exact, std::nullopt},
      {Json(2.5), Rounding::towardZero, 2},
      {Json(-2.5), Rounding::towardZero, -2},
      {Json(2.5), Rounding::nearest, 3},
      {Json(9e15), Rounding::exact, 9'000'000'000'000'000},
      {Json(1e20), Rounding::towardZero, std::nullopt},
      {Json(-1e300), Rounding::nearest, std::nullopt},
      {Json("9.3e18"), Rounding::towardZero, std::nullopt},
      {Json(9223372036854775807LL), Rounding::exact, std::nullopt},
      {Json("1e999"), Rounding::nearest, std::nullopt},
      {Json(nullptr), Rounding::nearest, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(readInteger(c.value, c.rounding), c.integer) << toText(c.value);
}

// The one set of lenient readers, over what peers and stored files actually hold: numbers as
// text, flags as numbers or texts, ids as numbers or texts. A text is never a number's fallback
// and a number never a text.
TEST(JsonText, LenientReadersTakeWhatPeersSendAndNothingElse) {
  // One JSON value with what each reader must make of it. A -1 in the number columns means the
  // fallback was returned; no row holds -1 itself.
  struct Case {
    const char* json;
    double number;                     // numberOr(value, -1)
    std::int64_t whole;                // integerOr(value, -1) exact
    std::int64_t nearest;              // integerOr(value, -1, nearest)
    std::int64_t towardZero;           // integerOr(value, -1, towardZero)
    std::optional<std::string> text;   // readText
    std::string shown;                 // valueText
    std::optional<bool> flag;          // readFlag
  };
  // The number " 7 " reads as 7, but as text it keeps its blanks. Flags accept numbers, numeric
  // text and lower-case "true" or "false"; "TRUE" and "" give no flag. 1e20 is a number but too
  // large for an integer, so those columns fall back.
  const std::vector<Case> cases = {
      {"12", 12, 12, 12, 12, std::nullopt, "12", true},
      {"0", 0, 0, 0, 0, std::nullopt, "0", false},
      {"2.5", 2.5, -1, 3, 2, std::nullopt, "2.5", true},
      {"-2.7", -2.7, -1, -3, -2, std::nullopt, "-2.7", true},
      {R"(" 7 ")", 7, 7, 7, 7, " 7 ", " 7 ", true},
      {R"("0")", 0, 0, 0, 0, "0", "0", false},
      {R"("true")", -1, -1, -1, -1, "true", "true", true},
      {R"("false")", -1, -1, -1, -1, "false", "false", false},
      {R"("TRUE")", -1, -1, -1, -1, "TRUE", "TRUE", std::nullopt},
      {R"("")", -1, -1, -1, -1, "", "", std::nullopt},
      {R"("kg")", -1, -1, -1, -1, "kg", "kg", std::nullopt},
      {"true", -1, -1, -1, -1, std::nullopt, "true", true},
      {"false", -1, -1, -1, -1, std::nullopt, "false", false},
      {"null", -1, -1, -1, -1, std::nullopt, "null", std::nullopt},
      {"[1]", -1, -1, -1, -1, std::nullopt, "[1]", std::nullopt},
      {R"({"a":1})", -1, -1, -1, -1, std::nullopt, R"({"a":1})", std::nullopt},
      {"9000000000000000", 9e15, 9'000'000'000'000'000, 9'000'000'000'000'000, 9'000'000'000'000'000,
       std::nullopt, "9000000000000000", true},
      {"1e20", 1e20, -1, -1, -1, std::nullopt, "100000000000000000000", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const Json value = Json::parse(c.json);
    EXPECT_EQ(numberOr(value, -1), c.number);
    EXPECT_EQ(integerOr(value, -1), c.whole);
    EXPECT_EQ(integerOr(value, -1, Rounding::nearest), c.nearest);
    EXPECT_EQ(integerOr(value, -1, Rounding::towardZero), c.towardZero);
    EXPECT_EQ(readText(value), c.text);
    EXPECT_EQ(textOr(value, "fallback"), c.text.value_or("fallback"));
    EXPECT_EQ(valueText(value), c.shown);
    EXPECT_EQ(readFlag(value), c.flag);
  }
  // Fields are read the same way whether the record lacks them or is no record at all.
  const Json record = Json::parse(R"({"startIn":"1005","unit":"lb"})");
  EXPECT_EQ(numberOr(field(record, "startIn"), 0), 1005);
  EXPECT_EQ(numberOr(field(record, "startOut"), 10), 10);
  EXPECT_EQ(textOr(field(Json("text"), "unit"), "kg"), "kg");
  EXPECT_EQ(textOr(field(record, "unit"), "kg"), "lb");
}

// The change is made one level down, where a copy that shared its nested objects would alter the
// original too.
TEST(JsonText, DeepCopySharesNothing) {
  const Json original = {{"goal", {{"count", 16}}}};
  Json copy = deepCopy(original);
  copy["goal"]["count"] = 20;
  EXPECT_EQ(original["goal"]["count"], 16);
}

}  // namespace
}  // namespace velmork

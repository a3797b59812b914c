/*
 * Tests the quofeed filter: its CSV splitter, its timestamp parser, and full conversion of feed
 * text into INI-style output through ConvertQuofeed. The fixture loads the installed map before
 * each test. Convert hands that map and the feed to the converter. General then cuts the
 * "[General]" lines out of the result, so the tests can compare them as one string.
 */
#include "filters/quofeed/quoparse.h"

#include <gtest/gtest.h>

#include "tests/filters/feedtest.h"

namespace {

using feedtest::Rate;
using feedtest::RateLines;

class Quofeed : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(feedtest::LoadInstalledMap(map)); }

  // The exit code is returned as is; the text is filled only when the code is zero and is emptied
  // otherwise, so a failed run never leaves stale output.
  DWORD Convert(std::string feed, std::string* text = nullptr) {
    CFilterOutput out;
    DWORD code = ConvertQuofeed(map, feed.data(), static_cast<uint32_t>(feed.size()), out);
    if (text) *text = code ? std::string() : feedtest::Text(out);
    return code;
  }

  // The "[General]" lines after "Source".
  static std::string General(const std::string& text) {
    size_t from = text.find("Source = ");
    // Skips the rest of the Source line, so the Source value never shows up in the compared text.
    from = text.find("\r\n", from) + 2;
    size_t to = text.find("\r\n\r\n[EUR]");
    // With an "[EUR]" section the cut keeps the last line's CR LF but drops the blank line before
    // the section. Without one, as in a failed request, the cut runs to the end of the text.
    return text.substr(from, (to == std::string::npos ? text.size() : to + 2) - from);
  }

  CMapIni map;
};

// Fields are numbered from 1, so the inner loop runs up to FieldCount inclusive.
std::vector<std::vector<std::string>> Split(std::string text) {
  CCsvTable table;
  EXPECT_EQ(table.Split(text.data()), 0u);
  std::vector<std::vector<std::string>> lines;
  for (uint32_t l = 0; l < table.Lines(); ++l) {
    lines.emplace_back();
    for (uint32_t f = 1; f <= table.FieldCount(l); ++f) lines.back().push_back(table.Field(l, f));
  }
  return lines;
}

TEST(QuofeedSplit, Fields) {
  using Lines = std::vector<std::vector<std::string>>;
  // Spaces around a field are trimmed, text after a closing quote is dropped, and the final line
  // feed yields an empty last line.
  EXPECT_EQ(Split("a,b\r\n\r\n c , \"d, e\" x,f\n,,g\n"),
            (Lines{{"a", "b"}, {}, {"c", "d, e", "f"}, {"", "", "g"}, {}}));
  // Line feeds alone split as CR LF do.
  EXPECT_EQ(Split("EUR,Euro,0.8\nUSD,x,1\n"), Split("EUR,Euro,0.8\r\nUSD,x,1\r\n"));
  // Only the first word of an unquoted field is kept.
  EXPECT_EQ(Split("a b c,d"), (Lines{{"a", "d"}}));
  EXPECT_EQ(Split("\"open"), (Lines{{"open"}}));
}

TEST(QuofeedSplit, Timestamp) {
  FILETIME t{};
  // Either separator style is read, but seconds are required and an impossible day such as 30
  // February fails.
  EXPECT_TRUE(ParseTimestamp("2005-03-01 16:00:00", &t));
  EXPECT_TRUE(ParseTimestamp("2005/3/1T16h0m0", &t));
  EXPECT_FALSE(ParseTimestamp("2005-03-01 16:00", &t));
  EXPECT_FALSE(ParseTimestamp("2005-03-01 16:00:", &t));
  EXPECT_FALSE(ParseTimestamp("2005-02-30 16:00:00", &t));
  EXPECT_FALSE(ParseTimestamp("", &t));
}

TEST_F(Quofeed, Fixture) {
  std::string text;
  ASSERT_EQ(Convert(feedtest::Fixture("quofeed", "rates.csv"), &text), 0u);
  EXPECT_EQ(General(text),
            "Date = 2005-03-01T21:00:00Z\r\n"
            "Expires = 2005-03-02T21:00:00Z\r\n"
            "Copyright = \"Rates (c) Xenon Laboratories, all rights reserved. Not for redistribution.\"\r\n");
  EXPECT_EQ(RateLines(text), (std::vector<std::string>{"EUR = 1", "USD = 1.3199577613516", "JPY = 138.99155227033",
                                                       "GBP = 0.6898099260824", "CNY = 10.924630411827",
                                                       "XAU = 0.0030491024287"}));
}

TEST_F(Quofeed, BaseEuroAndLocalTime) {
  std::string text;
  // The base code is read without regard to case. The 16:00 timestamp comes out as 21:00Z, and
  // this hourly feed writes no Expires line.
  ASSERT_EQ(Convert("\"Base Currency\",eur\n\"Rate Timestamp\",\"2005-03-01 16:00:00\"\n\"Rate Type\",hourly\nUSD,\"US Dollar\",1.32\n", &text),
            0u);
  EXPECT_EQ(General(text),
            "Date = 2005-03-01T21:00:00Z\r\n"
            "Copyright = \"Please refer to the data provider for information concerning copyrights and terms of use.\"\r\n");
  EXPECT_EQ(RateLines(text), (std::vector<std::string>{"USD = 1.32"}));
}

TEST_F(Quofeed, Errors) {
  std::string text;
  // A failed request: no base currency, no "[EUR]" section, and no exit code of its own.
  ASSERT_EQ(Convert("Status,ERROR\nDetails,\"Bad\tclient\x01id \"\"x\"\" \\\"\n", &text), 0u);
  EXPECT_EQ(General(text),
            "Copyright = \"Please refer to the data provider for information concerning copyrights and terms of use.\"\r\n"
            "Error = \"Bad client id \"\r\n");
  EXPECT_EQ(text.find("[EUR]"), std::string::npos);
  ASSERT_EQ(Convert("Status,error\nNotice,mine\n", &text), 0u);
  EXPECT_EQ(General(text), "Copyright = \"mine\"\r\nError = \"Unknown error\"\r\n");
  // An Error line read before the status is kept over Details, and its backslash is doubled in the
  // output.
  ASSERT_EQ(Convert("Error,\"say \\\"no\\\"\"\nStatus,ERROR\nDetails,other\n", &text), 0u);
  EXPECT_EQ(General(text).substr(General(text).find("Error")), "Error = \"say \\\\\"\r\n");
  // A keyword line without a value is no keyword line.
  ASSERT_EQ(Convert("Error\nRedistribution,\"a\rb\"\n", &text), 0u);
  EXPECT_EQ(General(text), "Copyright = \"a b\"\r\n");
}

TEST_F(Quofeed, ProviderTextReadsBackWhole) {
  std::string text;
  // Notice and Redistribution are joined with a space, and the control byte and the tab each
  // become a space.
  ASSERT_EQ(Convert("Notice,\"C:\\feed \x01(c) caf\xE9\tco\"\nRedistribution,'no'\n", &text), 0u);
  EXPECT_EQ(feedtest::IniValue(text, "Copyright"), "C:\\feed  (c) caf\xE9 co 'no'");
  EXPECT_EQ(feedtest::IniValue(text, "Source"), "Xenon Laboratories Data Feed Service");
}

TEST_F(Quofeed, Rates) {
  std::string text;
  // Rates are divided by the euro's 0.8: -1/0.8 = -1.25, 1e0/0.8 = 1.25 and 32/0.8 = 40. The NaN,
  // zero, malformed, non-three-letter and valueless lines give no output, and the code ntd comes
  // out as TWD.
  ASSERT_EQ(Convert("\"Base Currency\",USD\n"
                    "EUR,Euro,0.8,1.25\n"
                    "JPY,Yen,-1\n"
                    "CHF,Franc,1e0\n"
                    "GBP,Pound,nan\n"
                    "CNY,Yuan,0\n"
                    "MXN,Peso,11.2x\n"
                    "AB,Two,1\n"
                    "ABCD,Four,1\n"
                    "1AB,Digit,1\n"
                    "ntd,Taiwan,32\n"
                    "SEK,Krona\n",
                    &text),
            0u);
  // Numbers as strtod reads them, a negative one too (the server refuses the file for it).
  EXPECT_EQ(RateLines(text), (std::vector<std::string>{"EUR = 1", "JPY = -1.25", "CHF = 1.25", "TWD = 40"}));
  // A line for the base currency itself yields the same code as a zero or missing euro rate.
  EXPECT_EQ(Convert("\"Base Currency\",USD\nEUR,Euro,0.8\nUSD,\"US Dollar\",1\n"), 0x8004C003u);
  EXPECT_EQ(Convert("\"Base Currency\",USD\nEUR,Euro,0,0\nUSD,\"US Dollar\",1\n"), 0x8004C003u);
  EXPECT_EQ(Convert("\"Base Currency\",USD\nUSD,\"US Dollar\",1\n"), 0x8004C003u);
}

}  // namespace

/*
 * Tests the usdfeed filter, which turns a page of dollar quotes into rates against the euro. It
 * also tests the month-name date finder and the detector for "not available" marks. The fixture
 * loads the installed map before each test. Convert returns the exit code and fills the output
 * text only on success. kDate supplies the date that a page needs in order to convert.
 */
#include "filters/usdfeed/usdparse.h"

#include <gtest/gtest.h>

#include "platform/systime.h"
#include "tests/filters/feedtest.h"

namespace {

using feedtest::Rate;
using feedtest::RateLines;

class Usdfeed : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(feedtest::LoadInstalledMap(map)); }

  DWORD Convert(std::string page, std::string* text = nullptr) {
    CFilterOutput out;
    DWORD code = ConvertUsdfeed(map, page.data(), static_cast<uint32_t>(page.size()), out);
    if (text) *text = code ? std::string() : feedtest::Text(out);
    return code;
  }

  CMapIni map;
};

const std::string kDate = "<p>March 4, 2005</p>\r\n";

TEST_F(Usdfeed, Fixture) {
  std::string text;
  ASSERT_EQ(Convert(feedtest::Fixture("usdfeed", "rates.html"), &text), 0u);
  // The Canadian dollar and the Danish krone have no rate.
  EXPECT_EQ(RateLines(text), (std::vector<std::string>{"EUR = 1", "JPY = 139.174195", "GBP = 0.691145046125",
                                                       "CHF = 1.5502109", "CNY = 10.97546665", "MXN = 14.7979499",
                                                       "USD = 1.3261"}));
  // The date is read as 12:00, and that comes out as 17:00Z.
  EXPECT_NE(text.find("Date = 2005-03-04T17:00:00Z\r\n"), std::string::npos);
}

TEST_F(Usdfeed, DollarQuotedAndUnitsPerDollar) {
  // "+Euro 1.25" is dollars per euro and "Euro 0.8" is euros per dollar. Both give USD = 1.25, and
  // each other rate is multiplied by it, as with 110 × 1.25 = 137.5 for JPY.
  for (const char* euro : {" +Euro 1.25", " Euro 0.8"}) {
    std::string text;
    ASSERT_EQ(Convert(kDate + euro + "\r\n Japanese Yen 110\r\n", &text), 0u) << euro;
    EXPECT_EQ(RateLines(text), (std::vector<std::string>{"EUR = 1", "JPY = 137.5", "USD = 1.25"})) << euro;
  }
}

TEST_F(Usdfeed, LinesWithoutARate) {
  std::string text;
  // With 1.25 dollars per euro, -1.2 gives -1.5, 1e1 gives 12.5 and 6.0 gives 7.5. The repeated
  // CHF lines are each written, and the last line needs no line ending.
  ASSERT_EQ(Convert(kDate +
                        " +Euro 1.25\n"
                        " Swiss Franc 0.00\n"
                        " Swiss Franc -1.2\n"
                        " Swiss Franc 1e1\n"
                        " Swiss Franc nan\n"
                        " Swiss Franc 1,2\n"
                        " Chinese Yuan n.a. 8.27\n"
                        " Japanese Yen ** 110\n"
                        " Mexican Peso11.15\n"
                        " Danish Krone 6.0",
                    &text),
            0u);
  // Numbers as strtod reads them, a negative one too (the server refuses the file for it); zero
  // and nan give no line.
  EXPECT_EQ(RateLines(text), (std::vector<std::string>{"EUR = 1", "CHF = -1.5", "CHF = 12.5", "DKK = 7.5", "USD = 1.25"}));
}

TEST_F(Usdfeed, WithoutAEuroValueNothingIsWritten) {
  EXPECT_EQ(Convert(kDate), 0x8004C003u);
  EXPECT_EQ(Convert(kDate + " Japanese Yen 110\n"), 0x8004C003u);
  EXPECT_EQ(Convert(kDate + " +Euro n/a\n Japanese Yen 110\n"), 0x8004C003u);
  EXPECT_EQ(Convert("<p>Rates are not available.</p>"), 0x8004C001u);
}

TEST_F(Usdfeed, MonthDate) {
  FILETIME date{};
  SYSTEMTIME st{};
  // "Mayor" is not taken as May. Case, extra spaces and a space before the comma are accepted, and
  // the year 05 becomes 2005.
  const char* after = FindMonthDate("Mayor said on MARCH  4 ,05 that", &date);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(std::string(after), " that");
  ASSERT_TRUE(FileTimeToSystemTime(&date, &st));
  EXPECT_EQ(st.wYear, 2005);
  EXPECT_EQ(st.wMonth, 3);
  EXPECT_EQ(st.wDay, 4);
  EXPECT_EQ(st.wHour, 12);
  // The impossible 31 June is passed over, and the search goes on to "december 31-99", read as
  // 1999.
  ASSERT_NE(FindMonthDate("June 31, 2005 or december 31-99", &date), nullptr);
  ASSERT_TRUE(FileTimeToSystemTime(&date, &st));
  EXPECT_EQ(st.wYear, 1999);
  EXPECT_EQ(FindMonthDate("March, 2005", &date), nullptr);
  EXPECT_EQ(FindMonthDate("", &date), nullptr);
}

TEST(UsdfeedMarks, NotAvailable) {
  // The result is the length of a mark starting at the given position within the text: "##" gives
  // 2, "n/A" gives 3, "N.a." gives 4 and "?" gives 1. A dash before a digit, or a mark glued to a
  // letter, gives 0.
  const char* text = "-- x ## n/A\tN.a.\n-1 --x ?";
  EXPECT_EQ(IsNotAvailable(text, text), 0u);  // nothing before the start of the text
  EXPECT_EQ(IsNotAvailable(text, text + 5), 2u);
  EXPECT_EQ(IsNotAvailable(text, text + 8), 3u);
  EXPECT_EQ(IsNotAvailable(text, text + 12), 4u);
  EXPECT_EQ(IsNotAvailable(text, text + 17), 0u);
  EXPECT_EQ(IsNotAvailable(text, text + 20), 0u);
  EXPECT_EQ(IsNotAvailable(text, text + 24), 1u);
  EXPECT_EQ(IsNotAvailable(text, text + 6), 0u);  // glued to the mark before it
}

}  // namespace

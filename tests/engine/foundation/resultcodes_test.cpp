#include "engine/foundation/resultcodes.h"

#include <gtest/gtest.h>

namespace {

TEST(ExitCodes, EncodeAndDecode) {
  struct Case {
    DWORD code;
    int status;
    DWORD back;
  } cases[] = {
      {0, 0, 0},
      {0x80042000, 16, 0x80042000},  // family 1, low 0
      {0x80042001, 17, 0x80042001},
      {0x80044004, 36, 0x80044004},
      {0x80046002, 50, 0x80046002},
      {0x8004600A, 58, 0x8004600A},
      {0x80048000, 64, 0x80048000},
      {0x8004C003, 99, 0x8004C003},
      {0x8004E00F, 127, 0x8004E00F},
      {0x80040005, 1, E_FAIL},       // family 0 cannot be carried
      {0x80042010, 1, E_FAIL},       // low bits above 15
      {0x80070002, 1, E_FAIL},       // another facility
      {7, 7, E_FAIL},                // small plain codes stay, and read back as a failure
      {200, 1, E_FAIL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(vtx::ExitStatusFromCode(c.code), c.status);
    EXPECT_EQ(vtx::CodeFromExitStatus(c.status), c.back);
  }
  EXPECT_EQ(vtx::CodeFromExitStatus(128), E_FAIL);
  EXPECT_EQ(vtx::CodeFromExitStatus(255), E_FAIL);
}

TEST(ExitCodes, ExitWithCodeEndsTheProgram) {
  EXPECT_EXIT(vtx::ExitWithCode(0x8004C001), testing::ExitedWithCode(97), "");
  EXPECT_EXIT(vtx::ExitWithCode(0x80070057), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(vtx::ExitWithCode(0), testing::ExitedWithCode(0), "");
}

// A product code outside the product's facility has its words where a system text would be looked
// for; the system's codes have none of the product's.
TEST(ProductCodes, OutsideTheFacilityHaveWords) {
  EXPECT_STREQ(vtx::ProductCodeText(E_RATE_NOT_SET), "The currency has no usable rate.");
  EXPECT_EQ(vtx::ProductCodeText(E_SERVER_UNAVAILABLE), nullptr);
  EXPECT_EQ(vtx::ProductCodeText(E_FAIL), nullptr);
}

}  // namespace

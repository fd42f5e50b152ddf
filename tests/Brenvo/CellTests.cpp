// Cell::cellId: the program's setting, then the environment, then 1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "Brenvo/Cell.h"
#include "support/RangeMessage.h"

namespace {

constexpr char kVariable[] = "BRENVO_CELL_ID";

// Keeps the test's environment and setting to itself.
class CellTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* value = getenv(kVariable)) saved_ = value;
    unsetenv(kVariable);
    Cell::cellIdReset();
  }
  void TearDown() override {
    Cell::cellIdReset();
    if (saved_) {
      setenv(kVariable, saved_->c_str(), 1);
    } else {
      unsetenv(kVariable);
    }
  }
  std::optional<std::string> saved_;
};

// cellId() falls back to 1 for a value that is not a cell number; cellIdFromEnvironment, which a
// program uses to check the variable, refuses it instead.
TEST_F(CellTest, EnvironmentIsReadStrictly) {
  EXPECT_EQ(Cell::cellId(), 1);
  EXPECT_EQ(Cell::cellIdFromEnvironment(), std::nullopt);
  const struct {
    const char* value;
    int id;  // 0: not a cell number
  } cases[] = {
      {"2", 2},
      {"007", 7},
      {"2147483647", 2147483647},
      {"0", 0},
      {"-2", 0},
      {"-5", 0},
      {"+2", 0},
      {" 2", 0},
      {"2 ", 0},
      {"2x", 0},
      {"abc", 0},
      {"0x2", 0},
      {"2147483648", 0},
      {"99999999999999999999", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    setenv(kVariable, c.value, 1);
    EXPECT_EQ(Cell::cellId(), c.id == 0 ? 1 : c.id);
    if (c.id == 0) {
      EXPECT_EQ(Kiv::test::rangeMessage([] { Cell::cellIdFromEnvironment(); }),
                std::string("BRENVO_CELL_ID: '") + c.value + "' is not a positive number");
      EXPECT_EQ(Kiv::test::rangeMessage([&] { Cell::cellIdFromText(c.value); }),
                std::string("'") + c.value + "' is not a positive number");
    } else {
      EXPECT_EQ(Cell::cellIdFromEnvironment(), c.id);
      EXPECT_EQ(Cell::cellIdFromText(c.value), c.id);
    }
  }
  setenv(kVariable, "", 1);  // set but empty: as if unset
  EXPECT_EQ(Cell::cellId(), 1);
  EXPECT_EQ(Cell::cellIdFromEnvironment(), std::nullopt);
}

TEST_F(CellTest, SettingWinsOverTheEnvironmentUntilReset) {
  setenv(kVariable, "2", 1);
  Cell::cellIdIs(5);
  EXPECT_EQ(Cell::cellId(), 5);
  setenv(kVariable, "3", 1);
  EXPECT_EQ(Cell::cellId(), 5);
  Cell::cellIdReset();
  EXPECT_EQ(Cell::cellId(), 3);
}

TEST_F(CellTest, SettingRefusesANumberThatIsNotPositive) {
  Cell::cellIdIs(2);
  EXPECT_EQ(Kiv::test::rangeMessage([] { Cell::cellIdIs(0); }),
            "cell id '0' is not a positive number");
  EXPECT_THROW(Cell::cellIdIs(-1), Kiv::RangeException);
  EXPECT_EQ(Cell::cellId(), 2);
}

}  // namespace

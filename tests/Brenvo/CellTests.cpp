// Cell::cellId: the program's setting, then the environment, then 1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "Brenvo/Cell.h"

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

TEST_F(CellTest, EnvironmentGivesThePositiveNumberItHolds) {
  EXPECT_EQ(Cell::cellId(), 1);
  const struct {
    const char* value;
    int id;
  } cases[] = {
      {"2", 2},
      {"007", 7},
      {"2147483647", 2147483647},
      // Anything but a positive decimal number that fits leaves the default.
      {"", 1},
      {"0", 1},
      {"-2", 1},
      {"+2", 1},
      {" 2", 1},
      {"2 ", 1},
      {"2x", 1},
      {"0x2", 1},
      {"2147483648", 1},
      {"99999999999999999999", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    setenv(kVariable, c.value, 1);
    EXPECT_EQ(Cell::cellId(), c.id);
  }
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
  EXPECT_THROW(Cell::cellIdIs(0), std::invalid_argument);
  EXPECT_THROW(Cell::cellIdIs(-1), std::invalid_argument);
  EXPECT_EQ(Cell::cellId(), 2);
}

}  // namespace

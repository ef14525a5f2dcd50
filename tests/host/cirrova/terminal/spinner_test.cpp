#include "host/cirrova/terminal/spinner.h"

#include <gtest/gtest.h>

#include "host/cirrova/terminal/spinner_fixture.h"
#include "support/pipe.h"

namespace oxtel::host::terminal {
namespace {

TEST_F(SpinnerTest, WritesNothingWhenNotDrawing) {
  testing::Pipe pipe;
  {
    Spinner spinner(pipe.write_fd(), false);
    spinner.SetPrefix(" ");
    spinner.SetColor("green");
    EXPECT_TRUE(spinner.Running());
    spinner.SetSuffix(" Validating");
    spinnerSlowStop(spinner);
    EXPECT_FALSE(spinner.Running());
  }
  pipe.CloseWrite();
  char byte;
  EXPECT_EQ(pipe.Read(&byte, 1), 0);
}

TEST(ProgressPlaceTest, StandardOutputFirstThenStandardErrorElseNowhere) {
  struct Case {
    bool stdout_terminal;
    bool stderr_terminal;
    int fd;
    bool draws;
  };
  const Case cases[] = {
      {true, true, 1, true},
      {true, false, 1, true},
      {false, true, 2, true},
      {false, false, -1, false},
  };
  for (const Case& c : cases) {
    const ProgressPlace place = ChooseProgressPlace(c.stdout_terminal, 1, c.stderr_terminal, 2);
    EXPECT_EQ(place.draws, c.draws) << c.stdout_terminal << c.stderr_terminal;
    if (c.draws) {
      EXPECT_EQ(place.fd, c.fd) << c.stdout_terminal << c.stderr_terminal;
    }
  }
}

}  // namespace
}  // namespace oxtel::host::terminal

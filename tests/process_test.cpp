#include "utils/process.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

TEST(Process, FeedsInputWhileDrainingOutput) {
  // cat writes before it has read all its input: both pipes must move at once.
  std::string input(1 << 20, 'x');
  ProcessSpec cat;
  cat.argv = {"cat"};
  cat.input = Input::Text;
  cat.inputText = input;
  cat.output = Output::Capture;
  auto result = runProcess(cat);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.value.size(), input.size());
}

TEST(Process, ReplacesTheEnvironmentAndDropsDiscardedErrors) {
  ProcessSpec env;
  env.argv = {"/usr/bin/env"};
  env.env = std::vector<std::string>{"ONLY=this"};
  env.output = Output::Capture;
  env.errors = Output::Discard;
  auto result = runProcess(env);
  EXPECT_FALSE(result.error);
  EXPECT_EQ(result.value, "ONLY=this\n");
}

TEST(Process, ProgramsNotOnThePathAreNotStarted) {
  const char* old = getenv("PATH");
  std::string saved = old ? old : "";
  unsetenv("PATH");
  ProcessSpec bash;
  bash.argv = {"bash", "-c", "true"};
  auto result = runProcess(bash);
  setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->text, "exec: \"bash\": executable file not found in $PATH");

  bash.argv = {"no-such-program-here"};
  result = runProcess(bash);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->text,
            "exec: \"no-such-program-here\": executable file not found in $PATH");
}

}  // namespace

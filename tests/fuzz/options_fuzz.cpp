// The option parser on any option window: the input holds its words, separated
// by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cmd/flags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      words.emplace_back();
    else
      words.back() += static_cast<char>(data[i]);
  }
  OptionSet options("tq-k8s");
  const std::string& folder = options.text("f", ".", "Folder to reach config/datas");
  options.text("r", "dev", "Release name in run");
  options.text("M", "vlmdb", "Mongo password", ShowDefault::No);
  const bool& build = options.flag("build", "build mode");
  ParseEnd end = options.parse(words);
  // A switch never takes the next word: "-build x" sets it and stops at x.
  if (words.size() == 2 && words[0] == "-build" && !words[1].starts_with('-') &&
      (end != ParseEnd::Done || !build || folder != "."))
    __builtin_trap();
  return 0;
}

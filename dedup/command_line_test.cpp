// The help text against the option table: every option getopt_long reads
// has its line in --help, and every line there is an option it reads.
#include <getopt.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "dedup/command_line.h"

namespace {

// The long names of the options the lines of a help text name ("  -n,
// --dry-run  ...", "      --version  ..."), with the short letter each
// line gives, or '\0'.
std::map<std::string, char> options_in_help(const std::string& help) {
  std::map<std::string, char> named;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    char letter = '\0';
    std::string rest;
    if (line.starts_with("  -") && line.size() > 8 && line.substr(4, 4) == ", --") {
      letter = line[3];
      rest = line.substr(8);
    } else if (line.starts_with("      --")) {
      rest = line.substr(8);
    } else {
      continue;
    }
    named[rest.substr(0, rest.find_first_of("= "))] = letter;
  }
  return named;
}

TEST(DedupHelp, EveryOptionHasItsLineAndEveryLineAnOption) {
  const std::map<std::string, char> in_help = options_in_help(kUsageText);
  std::set<std::string> read;
  for (const option* o = kDedupOptions; o->name != nullptr; ++o) {
    SCOPED_TRACE(o->name);
    read.insert(o->name);
    const auto line = in_help.find(o->name);
    ASSERT_NE(line, in_help.end()) << "an option without a line in --help";
    const char letter = o->val < 128 ? static_cast<char>(o->val) : '\0';
    EXPECT_EQ(line->second, letter) << "its short form, as the help gives it";
  }
  for (const auto& [name, letter] : in_help) {
    EXPECT_TRUE(read.contains(name)) << "--help names --" << name << ", which is not read";
  }
}

}  // namespace

// The help text against the option tables: every option getopt_long reads,
// before a command and after each, has its place in --help, and every
// option --help names is read where it says.
#include "slist_command/command_line.h"

#include <getopt.h>
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

namespace slist_cli {
namespace {

bool is_common(const option* common, const char* name) {
  for (const option* o = common; o->name != nullptr; ++o) {
    if (std::string(o->name) == name) return true;
  }
  return false;
}

// "--name" for each option a text names ("--all", "--key=KEY"), ignoring
// the "--" that ends the options.
std::set<std::string> long_options_named(const std::string& text) {
  std::set<std::string> named;
  for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
    const size_t end = text.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at + 2);
    if (end > at + 2) named.insert(text.substr(at + 2, end - at - 2));
  }
  return named;
}

TEST(SlistHelp, EveryCommonOptionHasItsLineAndEveryLineAnOption) {
  std::map<std::string, char> lines;  // long name: short letter, or '\0'
  std::istringstream help{std::string(kUsageText)};
  for (std::string line; std::getline(help, line);) {
    if (line.starts_with("  -") && line.substr(4, 4) == ", --") {
      lines[line.substr(8, line.find_first_of("= ", 8) - 8)] = line[3];
    } else if (line.starts_with("      --")) {
      lines[line.substr(8, line.find(' ', 8) - 8)] = '\0';
    }
  }
  size_t read = 0;
  for (const option* o = slist_common_options(); o->name != nullptr; ++o, ++read) {
    SCOPED_TRACE(o->name);
    ASSERT_TRUE(lines.contains(o->name)) << "an option without a line in --help";
    EXPECT_EQ(lines[o->name], o->val < 128 ? static_cast<char>(o->val) : '\0');
  }
  EXPECT_EQ(lines.size(), read) << "--help has a line for an option that is not read";
}

// The help's "Commands:" block, as the text about each command ("  show
// [--all] ..." and the lines under it), by the command's name.
std::map<std::string, std::string> commands_in_help() {
  std::map<std::string, std::string> about;
  const std::string help = kUsageText;
  const size_t from = help.find("Commands:\n");
  std::istringstream block(help.substr(from, help.find("\n\n", from) - from));
  std::string current;
  for (std::string line; std::getline(block, line);) {
    if (line.starts_with("  ") && line.size() > 2 && line[2] != ' ') {
      current = line.substr(2, line.find(' ', 2) - 2);
    }
    if (!current.empty()) about[current] += line + "\n";
  }
  return about;
}

TEST(SlistHelp, EveryCommandAndItsOwnOptionsAreInTheHelp) {
  const std::map<std::string, std::string> about = commands_in_help();
  std::set<std::string> commands;
  std::set<std::string> read_anywhere;
  for (const command_options& command : slist_commands()) {
    for (const option* o = command.options; o->name != nullptr; ++o) read_anywhere.insert(o->name);
  }
  for (const command_options& command : slist_commands()) {
    SCOPED_TRACE(command.name);
    commands.insert(command.name);
    ASSERT_TRUE(about.contains(command.name)) << "a command without its place in --help";
    const std::set<std::string> named = long_options_named(about.at(command.name));
    for (const option* o = command.options; o->name != nullptr; ++o) {
      if (is_common(slist_common_options(), o->name)) continue;
      EXPECT_TRUE(named.contains(o->name)) << "--" << o->name << " is not in its help";
    }
    // A command's help may name another's options ("what show --all printed").
    for (const std::string& name : named) {
      EXPECT_TRUE(read_anywhere.contains(name)) << "its help names --" << name << ", not read";
    }
  }
  for (const auto& [name, text] : about) {
    EXPECT_TRUE(commands.contains(name)) << "--help names a command " << name << " there is not";
  }
}

}  // namespace
}  // namespace slist_cli

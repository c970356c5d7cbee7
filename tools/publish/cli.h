// Command-line plumbing shared by the zrk-publish commands: option parsing,
// one-line errors on stderr. Single-threaded; no I/O beyond stdout/stderr.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace zrk::publish {

// What a command accepts: options that take a value (`--key FILE` or
// `--key=FILE`), options that may repeat (`--arg`), plain flags (`--dry-run`).
struct OptionGrammar {
  std::vector<std::string> valued;
  std::vector<std::string> repeated;
  std::vector<std::string> flags;
};

struct ParsedArgs {
  std::map<std::string, std::string> values;              // last value of each valued option
  std::map<std::string, std::vector<std::string>> lists;  // every value of a repeated option
  std::map<std::string, bool> flags;
  std::vector<std::string> positional;
  bool help = false;

  bool has(const std::string& name) const { return values.count(name) != 0; }
  std::string get(const std::string& name) const;
  bool flag(const std::string& name) const { return flags.count(name) != 0; }
};

// Parses argv after the command name. False with a one-line error for an
// unknown option or a missing value; "--" ends the options.
[[nodiscard]] bool parse_args(const std::vector<std::string>& args, const OptionGrammar& grammar,
                              ParsedArgs& out, std::string& error);

// Prints "zrk-publish <command>: <message>" on stderr and returns `code`
// (1 refused, 2 usage: see report.h).
int fail(const std::string& command, const std::string& message, int code = 1);

}  // namespace zrk::publish

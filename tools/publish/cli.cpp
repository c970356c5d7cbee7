#include "cli.h"

#include <algorithm>
#include <cstdio>

namespace zrk::publish {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

std::string ParsedArgs::get(const std::string& name) const {
  auto it = values.find(name);
  return it == values.end() ? std::string() : it->second;
}

bool parse_args(const std::vector<std::string>& args, const OptionGrammar& grammar, ParsedArgs& out,
                std::string& error) {
  out = ParsedArgs();
  bool options_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_done || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      out.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      out.help = true;
      continue;
    }
    std::string name = arg.substr(2);
    std::string value;
    bool has_value = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    if (contains(grammar.flags, name)) {
      if (has_value) {
        error = "option --" + name + " takes no value";
        return false;
      }
      out.flags[name] = true;
      continue;
    }
    const bool repeated = contains(grammar.repeated, name);
    if (!repeated && !contains(grammar.valued, name)) {
      error = "unknown option --" + name;
      return false;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        error = "option --" + name + " needs a value";
        return false;
      }
      value = args[++i];
    }
    if (repeated) {
      out.lists[name].push_back(value);
    } else {
      out.values[name] = value;
    }
  }
  return true;
}

int fail(const std::string& command, const std::string& message, int code) {
  std::fprintf(stderr, "zrk-publish %s: %s\n", command.c_str(), message.c_str());
  return code;
}

}  // namespace zrk::publish

// What a zrk-publish command tells its caller: the exit code, the one-line
// error on stderr, and with --json one JSON object on stdout (for CI) in place
// of the human lines. Single-threaded.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "cli.h"

namespace zrk::publish {

// The exit codes every command uses (docs/PUBLISHING.md lists them).
enum ExitCode : int {
  kExitDone = 0,         // done, also "nothing to publish" and dry runs
  kExitRefused = 1,      // the input or the site's content is refused, or verify found problems
  kExitUsage = 2,        // the command line is wrong
  kExitChanged = 3,      // the channel changed on the site meanwhile: run again
  kExitWriteFailed = 4,  // writing the site failed part-way; what launchers see is consistent
};

// Members of one JSON object, written in the order they were added.
class JsonObject {
 public:
  JsonObject& add(const std::string& key, const std::string& value);
  JsonObject& add(const std::string& key, const char* value) {
    return add(key, std::string(value));
  }
  JsonObject& add(const std::string& key, std::uint64_t value);
  JsonObject& add_bool(const std::string& key, bool value);
  JsonObject& add_strings(const std::string& key, const std::vector<std::string>& values);
  // `json` must already be JSON text (an object or an array of them).
  JsonObject& add_raw(const std::string& key, const std::string& json);
  // Appends the members of `other`.
  JsonObject& add_members(const JsonObject& other);
  std::string text() const { return "{" + body_ + "}"; }

 private:
  void key(const std::string& name);
  std::string body_;
};

// True when --json is among the options (before any "--"), also on a command
// line that does not parse, so that its usage error reaches CI as JSON too.
bool json_requested(const std::vector<std::string>& args);

class Report {
 public:
  Report(std::string command, bool json) : command_(std::move(command)), json_(json) {}
  bool json() const { return json_; }
  // Human output: printed on stdout unless --json was given.
  void line(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  // "zrk-publish <command>: <message>" on stderr; with --json also
  // {"command", "ok": false, "exit_code", "error", extra...} on stdout.
  // Returns `code`.
  int fail(const std::string& message, int code = kExitRefused,
           const JsonObject* extra = nullptr) const;
  int usage(const std::string& message) const { return fail(message, kExitUsage); }
  // With --json: the object with "command" and "ok": true first. Returns 0.
  int done(const JsonObject& object) const;

 private:
  std::string command_;
  bool json_;
};

// The first steps of a command that takes no positional argument: parse
// `args`, answer --help with `help`, refuse a stray argument and a missing
// required option. True when the command goes on; otherwise `exit_code` is
// what it returns.
[[nodiscard]] bool begin_command(const std::vector<std::string>& args, const OptionGrammar& grammar,
                                 const char* help, std::initializer_list<const char*> required,
                                 const Report& report, ParsedArgs& o, int& exit_code);

}  // namespace zrk::publish

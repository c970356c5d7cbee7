#include "report.h"

#include <cstdarg>
#include <cstdio>

#include "manifest/json_writer.h"

namespace zrk::publish {

void JsonObject::key(const std::string& name) {
  if (!body_.empty()) body_ += ", ";
  append_json_string(body_, name);
  body_ += ": ";
}

JsonObject& JsonObject::add(const std::string& name, const std::string& value) {
  key(name);
  append_json_string(body_, value);
  return *this;
}

JsonObject& JsonObject::add(const std::string& name, std::uint64_t value) {
  key(name);
  body_ += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::add_bool(const std::string& name, bool value) {
  key(name);
  body_ += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::add_strings(const std::string& name,
                                    const std::vector<std::string>& values) {
  key(name);
  body_ += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) body_ += ", ";
    append_json_string(body_, values[i]);
  }
  body_ += ']';
  return *this;
}

JsonObject& JsonObject::add_raw(const std::string& name, const std::string& json) {
  key(name);
  body_ += json;
  return *this;
}

JsonObject& JsonObject::add_members(const JsonObject& other) {
  if (!other.body_.empty()) {
    if (!body_.empty()) body_ += ", ";
    body_ += other.body_;
  }
  return *this;
}

bool json_requested(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--") return false;
    if (arg == "--json") return true;
  }
  return false;
}

void Report::line(const char* format, ...) const {
  if (json_) return;
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
}

int Report::fail(const std::string& message, int code, const JsonObject* extra) const {
  std::fprintf(stderr, "zrk-publish %s: %s\n", command_.c_str(), message.c_str());
  if (json_) {
    JsonObject o;
    o.add("command", command_)
        .add_bool("ok", false)
        .add("exit_code", static_cast<std::uint64_t>(code));
    o.add("error", message);
    if (extra) o.add_members(*extra);
    std::printf("%s\n", o.text().c_str());
  }
  return code;
}

int Report::done(const JsonObject& object) const {
  if (json_) {
    JsonObject head;
    head.add("command", command_).add_bool("ok", true).add_members(object);
    std::printf("%s\n", head.text().c_str());
  }
  return kExitDone;
}

bool begin_command(const std::vector<std::string>& args, const OptionGrammar& grammar,
                   const char* help, std::initializer_list<const char*> required,
                   const Report& report, ParsedArgs& o, int& exit_code) {
  std::string error;
  exit_code = 0;
  if (!parse_args(args, grammar, o, error)) {
    exit_code = report.usage(error);
  } else if (o.help) {
    std::fputs(help, stdout);
  } else if (!o.positional.empty()) {
    exit_code = report.usage("unexpected argument \"" + o.positional[0] + "\"");
  } else {
    for (const char* name : required) {
      if (o.get(name).empty()) {
        exit_code = report.usage(std::string("--") + name + " is required");
        return false;
      }
    }
    return true;
  }
  return false;
}

}  // namespace zrk::publish

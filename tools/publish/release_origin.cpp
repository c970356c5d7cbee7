#include "release_origin.h"

#include "manifest/json_writer.h"
#include "manifest/manifest.h"

namespace zrk::publish {

std::string origin_json(const ReleaseOrigin& origin) {
  switch (origin.kind) {
    case ReleaseOrigin::Kind::build:
      return "{\"kind\": \"build\"}";
    case ReleaseOrigin::Kind::promote:
      return "{\"kind\": \"promote\", \"channel\": " + json_quote(origin.channel) +
             ", \"serial\": " + std::to_string(origin.serial) + "}";
    case ReleaseOrigin::Kind::rollback:
      return "{\"kind\": \"rollback\", \"serial\": " + std::to_string(origin.serial) + "}";
    case ReleaseOrigin::Kind::refresh:
      return "{\"kind\": \"refresh\", \"serial\": " + std::to_string(origin.serial) + "}";
    case ReleaseOrigin::Kind::unknown:
      break;
  }
  return std::string();
}

namespace {

bool read_serial(const JsonValue& object, std::uint64_t& serial) {
  const JsonValue* value = object.find("serial");
  if (value == nullptr || value->kind() != JsonKind::integer || value->integer() < 1) return false;
  serial = static_cast<std::uint64_t>(value->integer());
  return true;
}

}  // namespace

ReleaseOrigin read_origin(const JsonValue& root) {
  ReleaseOrigin origin;
  const JsonValue* object = root.kind() == JsonKind::object ? root.find("origin") : nullptr;
  if (object == nullptr || object->kind() != JsonKind::object) return origin;
  const JsonValue* kind = object->find("kind");
  if (kind == nullptr || kind->kind() != JsonKind::string) return origin;
  ReleaseOrigin read;
  if (kind->string() == "build") {
    read.kind = ReleaseOrigin::Kind::build;
  } else if (kind->string() == "rollback") {
    if (!read_serial(*object, read.serial)) return origin;
    read.kind = ReleaseOrigin::Kind::rollback;
  } else if (kind->string() == "refresh") {
    if (!read_serial(*object, read.serial)) return origin;
    read.kind = ReleaseOrigin::Kind::refresh;
  } else if (kind->string() == "promote") {
    const JsonValue* channel = object->find("channel");
    if (channel == nullptr || channel->kind() != JsonKind::string ||
        !is_valid_channel_name(channel->string()) || !read_serial(*object, read.serial)) {
      return origin;
    }
    read.channel = std::string(channel->string());
    read.kind = ReleaseOrigin::Kind::promote;
  }
  return read;
}

std::string origin_text(const ReleaseOrigin& origin) {
  switch (origin.kind) {
    case ReleaseOrigin::Kind::build:
      return "released from a build";
    case ReleaseOrigin::Kind::promote:
      return "promoted from channel " + origin.channel + " serial " + std::to_string(origin.serial);
    case ReleaseOrigin::Kind::rollback:
      return "rolled back to serial " + std::to_string(origin.serial);
    case ReleaseOrigin::Kind::refresh:
      return "refreshed from serial " + std::to_string(origin.serial);
    case ReleaseOrigin::Kind::unknown:
      break;
  }
  return "origin not recorded";
}

}  // namespace zrk::publish

// What each server did with a request for several ranges, remembered for the
// run: a server that answers one with a single range, the whole file, 416 or
// a damaged multipart body is asked one range per request from then on, so
// the fallback costs one probe. While the first such request to a server is
// out, others to it ask one range each.
//
// Any thread; one object per HTTP session.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "net/url.h"

namespace zrk {

class RangeSupport {
 public:
  // True when a request to `server` may ask for several ranges: the server
  // answered such requests correctly, or nobody has asked yet (this caller's
  // request then decides, and must be followed by answered or undecided).
  [[nodiscard]] bool several(const std::string& server);
  // The outcome of a request for several ranges.
  void answered(const std::string& server, bool works);
  // A request for several ranges ended before the answer showed (transport,
  // an HTTP error, a cancel): the next one decides instead.
  void undecided(const std::string& server);

  // The key of the server a URL names (scheme, host, port).
  static std::string key(const ParsedUrl& url);

 private:
  enum class Verdict { probing, works, fails };
  std::mutex mutex_;
  std::map<std::string, Verdict> servers_;
};

}  // namespace zrk

#include "net/range_support.h"

#include "support/text.h"

namespace zrk {

bool RangeSupport::several(const std::string& server) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto [it, fresh] = servers_.try_emplace(server, Verdict::probing);
  return fresh || it->second == Verdict::works;
}

void RangeSupport::answered(const std::string& server, bool works) {
  const std::lock_guard<std::mutex> lock(mutex_);
  servers_[server] = works ? Verdict::works : Verdict::fails;
}

void RangeSupport::undecided(const std::string& server) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto it = servers_.find(server);
  if (it != servers_.end() && it->second == Verdict::probing) servers_.erase(it);
}

std::string RangeSupport::key(const ParsedUrl& url) {
  return std::string(url.secure ? "https://" : "http://") + to_utf8(url.host) + ":" +
         std::to_string(url.port);
}

}  // namespace zrk

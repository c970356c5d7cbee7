// Rules of the Linux file-layer test seam. The armed flag keeps the cost for
// the launcher, which never arms a rule, at one atomic load per operation.
#include <atomic>
#include <mutex>

#include "support/fault_injection.h"

namespace zrk::fault {
namespace {

constexpr int kOps = 7;

struct Rule {
  int errno_value = 0;
  int remaining = 0;  // < 0: without end
  std::string path_part;
  int after = 0;  // matching operations still to let through
  int delivered = 0;
};

std::atomic<bool> g_armed{false};
std::mutex g_mutex;
Rule g_rules[kOps];

}  // namespace

void inject(Op op, int errno_value, int count, const std::string& path_part, int after) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Rule& rule = g_rules[static_cast<int>(op)];
  rule.errno_value = errno_value;
  rule.remaining = count;
  rule.path_part = path_part;
  rule.after = after;
  g_armed.store(true);
}

void clear() {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (Rule& rule : g_rules) rule = Rule();
  g_armed.store(false);
}

int delivered(Op op) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_rules[static_cast<int>(op)].delivered;
}

int take(Op op, const std::string& path) {
  if (!g_armed.load(std::memory_order_relaxed)) return 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  Rule& rule = g_rules[static_cast<int>(op)];
  if (rule.remaining == 0 || rule.errno_value == 0) return 0;
  if (!rule.path_part.empty() && path.find(rule.path_part) == std::string::npos) return 0;
  if (rule.after > 0) {
    --rule.after;
    return 0;
  }
  if (rule.remaining > 0) --rule.remaining;
  ++rule.delivered;
  return rule.errno_value;
}

}  // namespace zrk::fault

#include <string>

#include "support/fs.h"
#include "support/log.h"
#include "update/update_engine.h"

namespace zrk {

// The manifest copies go first and "complete"=1 last, so a crash in between
// leaves "complete"=0 and the next run records the release again.
bool UpdateEngine::record_installed(const Manifest& manifest, const std::string& manifest_bytes,
                                    const std::string& signature_bytes) {
  write_file_atomic(layout.state_file(L"installed_manifest.json"), manifest_bytes);
  write_file_atomic(layout.state_file(L"installed_manifest.sig"), signature_bytes);
  const std::string serial = std::to_string(manifest.serial);
  state.set("installed.version", manifest.version);
  state.set("installed.serial", serial);
  state.set("installed.channel", manifest.channel);
  state.set("serial." + manifest.channel, serial);
  state.set("complete", "1");
  if (state.save()) return true;
  log_write("cannot save state.txt: the release %s is installed but not recorded",
            manifest.version.c_str());
  return false;
}

}  // namespace zrk

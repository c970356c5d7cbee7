#include <string>

#include "support/fs.h"
#include "support/log.h"
#include "update/index_store.h"
#include "update/update_engine.h"

namespace zrk {

// The manifest copies go first and "complete"=1 last, so a crash in between
// leaves "complete"=0 and the next run records the release again.
bool UpdateEngine::record_installed(const Manifest& manifest, const std::string& manifest_bytes,
                                    const std::string& signature_bytes, std::string& error) {
  // The fallback and the next run's dropped-file check rely on these copies:
  // a release whose copies are not written is not recorded either.
  if (!write_file_atomic(layout.state_file(L"installed_manifest.json"), manifest_bytes) ||
      !write_file_atomic(layout.state_file(L"installed_manifest.sig"), signature_bytes)) {
    log_write("cannot write the installed manifest: the release %s is installed but not recorded",
              manifest.version.c_str());
    error = "installed_manifest.json could not be saved";
    return false;
  }
  const std::string serial = std::to_string(manifest.serial);
  state.set("installed.version", manifest.version);
  state.set("installed.serial", serial);
  state.set("installed.channel", manifest.channel);
  state.set("serial." + manifest.channel, serial);
  state.set("complete", "1");
  if (state.save()) {
    // The indexes of the files now installed seed the next update's deltas.
    keep_installed_indexes(layout, manifest);
    return true;
  }
  log_write("cannot save state.txt: the release %s is installed but not recorded",
            manifest.version.c_str());
  error = "state.txt could not be saved";
  return false;
}

}  // namespace zrk

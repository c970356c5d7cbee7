#include "update/install_mode.h"

namespace zrk {

void prepare_installed_file(const std::wstring&) {}

}  // namespace zrk

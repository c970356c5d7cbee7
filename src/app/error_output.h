// The reason of a run that ends without asking anyone, for the script that
// started it: an unattended run shows no question, so what the question would
// have said also goes to the standard error stream.
#pragma once

#include <string>

namespace zrk {

// Writes text (UTF-8, "\n" line ends) and a final line end to stderr; on
// Windows only when the launcher has a standard error handle (a console, a
// file or a pipe the script gave it). False when nothing could be written;
// the run goes on all the same. Any thread.
[[nodiscard]] bool write_error_output(const std::string& text);

}  // namespace zrk

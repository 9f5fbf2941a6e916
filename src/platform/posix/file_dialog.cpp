/*
 * Answers every file-picking request with an error, ignoring its argument.
 */
#include "platform/file_dialog.h"

namespace platform {

base::Result<std::string> PickFileToOpen(std::string_view) {
  return base::Fail("no file dialog without the window");
}

}  // namespace platform

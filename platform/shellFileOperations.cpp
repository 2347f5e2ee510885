// Delete, copy and rename of local files for the desktop shell.
#include "platform/shell.h"

namespace platform {

bool DesktopShell::deleteFiles(const std::vector<std::string>&, QWidget*) {
    return false;
}

bool DesktopShell::copyFiles(const std::vector<std::string>&, QWidget*) {
    return false;
}

bool DesktopShell::renameFile(const std::string&, const std::string&, QWidget*) {
    return false;
}

} // namespace platform

#pragma once
// The installation folder of a desktop program started without one (from the
// desktop menu, with no --home, no ZENTREL_HOME and no Product.ini beside it): the
// folder this user chose before, or a folder chooser.
#include <optional>
#include <string>

class QWidget;

namespace zentrel {

// The folder this user chose last; empty when none was chosen. Kept in the user's
// own settings, never in an installation.
std::string RememberedInstallFolder();
void RememberInstallFolder(const std::string& folder);

// Asks for a folder that holds Product.ini, starting at start; a folder without it
// is refused with a warning and the question asked again. Empty when cancelled.
std::optional<std::string> ChooseInstallFolder(QWidget* parent, const std::string& start);

} // namespace zentrel

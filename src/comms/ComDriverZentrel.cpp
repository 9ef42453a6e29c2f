/*
 * Builds the driver's variables from a fixed two-entry table and links each one to its selector;
 * presence is asked for by clearing DEV and then querying it.
 */
#include "comms/ComDriverZentrel.h"

namespace zentrel {

namespace {
const TVarDescriptor kVariables[] = {
    {"DEV", 1, -1, 0, 255, 59, "?", "DEV"},
    {"ZENTREL", 1, -1, 0, 255, 0, "yU", "yU"},
};
} // namespace

TComDriverZentrel::TComDriverZentrel(QObject* parent) : TComDriver(parent) {
    for (const TVarDescriptor& d : kVariables)
        variables_.push_back(std::make_unique<TVariable>(d));
    for (auto& var : variables_) {
        // An index outside the table leaves Selector null; both entries here carry -1, so neither
        // variable gets a selector.
        if (var->SelectorIndex >= 0 &&
            static_cast<std::size_t>(var->SelectorIndex) < variables_.size())
            var->Selector = variables_[static_cast<std::size_t>(var->SelectorIndex)].get();
    }
}

void TComDriverZentrel::RequestPresence() {
    // Cleared first so an earlier nonzero DEV cannot pass CheckPresence before the new answer
    // arrives.
    variables_[0]->ForceValue(0);
    QueryVar(0);
}

} // namespace zentrel

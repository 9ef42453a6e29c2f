/*
 * Checks a TID's identifier with IsValidID.
 */
#include "engines/ID.h"

#include "engines/DS2431.h"

namespace zentrel {

bool TID::IsValid() const {
    return IsValidID(Identifier);
}

} // namespace zentrel

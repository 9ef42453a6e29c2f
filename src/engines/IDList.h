#pragma once
// The product's identifier list: per device an option word and a lock flag.
#include <cstdint>
#include <string>
#include <vector>

#include "engines/ID.h"

namespace zentrel {

class TIDList {
public:
    // Replaces the content; false when missing, unreadable, corrupt or malformed
    // (entries read before the error stay); why then says what and where when given.
    bool LoadFromFile(const std::string& fileName, std::uint8_t key, std::string* why = nullptr);
    int IndexOf(const std::string& identifier) const; // exact, first match, -1
    bool IsLocked(const std::string& identifier) const;
    const TID& Items(int index) const { return items_.at(static_cast<std::size_t>(index)); }
    int Count() const { return static_cast<int>(items_.size()); }
    std::int32_t ListVersion() const { return listVersion_; }
    void Clear();

private:
    std::vector<TID> items_;
    std::int32_t listVersion_ = 0;
};

} // namespace zentrel

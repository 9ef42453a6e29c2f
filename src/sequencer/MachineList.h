#pragma once
// Device types of the product, from the scrambled device list.
#include <cstdint>
#include <string>
#include <vector>

#include "sequencer/Machine.h"

namespace zentrel {

class TMachineList {
public:
    // false when missing, unreadable, corrupt or malformed; why then says what and
    // where (the line counted in the unscrambled text) when given.
    bool Load(const std::string& path, std::uint8_t key, std::string* why = nullptr);
    int IndexOfType(std::uint16_t type) const;
    const TMachine& Items(int index) const { return items_.at(static_cast<std::size_t>(index)); }
    int Count() const { return static_cast<int>(items_.size()); }
    void Clear() { items_.clear(); }
    void Add(const TMachine& m) { items_.push_back(m); }

private:
    std::vector<TMachine> items_;
};

} // namespace zentrel

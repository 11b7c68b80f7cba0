#pragma once

#include <map>
#include <string>

#include "platform/platform.h"

namespace zemo {

// An environment given as a table (the test rig's).
class MapEnvironment final : public Environment {
public:
    explicit MapEnvironment(std::map<std::string, std::string> values = {}) : values_(std::move(values)) {}
    std::string get(const std::string& name) override
    {
        const auto it = values_.find(name);
        return it == values_.end() ? std::string{} : it->second;
    }

private:
    std::map<std::string, std::string> values_;
};

}  // namespace zemo

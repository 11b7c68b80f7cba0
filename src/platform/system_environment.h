/*
 * Asks getenv afresh on each call and returns a copy; a variable set to nothing reads like an
 * unset one.
 */
#pragma once

#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace zemo {

// The process environment.
class SystemEnvironment final : public Environment {
public:
    std::string get(const std::string& name) override
    {
        const char* value = std::getenv(name.c_str());
        return value ? std::string{value} : std::string{};
    }
};

}  // namespace zemo

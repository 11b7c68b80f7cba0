#pragma once

// Headless keyboard: the script types into a queue that the player polls.

#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "platform/function_keys.h"
#include "platform/headless/virtual_clock.h"
#include "platform/platform.h"

namespace zemo {

// The PC key of a script key name ("Esc", "F3", "Up", "q"), or none.
std::optional<std::string> keyOfName(std::string_view name);

class ScriptedKeys final : public KeyInput {
public:
    explicit ScriptedKeys(VirtualClock& clock) : clock_(clock) {}

    // A key goes into the keyboard queue now (as the PC sends it, before any
    // F-key text); a full queue drops it.
    void press(const std::string& key)
    {
        if (queue_.size() < keyQueueLimit)
            queue_.push_back(key);
        clock_.keyArrived();
    }
    std::size_t waiting() const { return queue_.size() + pending_.size(); }

    std::string poll() override;
    bool waitForKey(std::int64_t deadlineMicros) override;
    void assignFunctionKey(int n, const std::string& text) override { functionKeys_.assign(n, text); }
    void hideKeyLine() override { keyLineHidden_ = true; }
    bool keyLineHidden() const { return keyLineHidden_; }

private:
    VirtualClock& clock_;
    std::deque<std::string> queue_;
    std::string pending_;  // the rest of an F-key text of several characters
    FunctionKeys functionKeys_;
    bool keyLineHidden_ = false;
};

}  // namespace zemo

/*
 * Connects the player's keyboard watch to the title bar, discs and key queue, then optionally to
 * the session bus.
 */
#include "desktop/desktop.h"

#include "emulator/media.h"

namespace zemo {

Desktop::Desktop(KeyInput& keys, MachineClock& clock, DesktopOptions options) : watch_(keys, clock)
{
    watch_.showTitleOn(options.titleBar);
    watch_.readDiscsWith(std::move(options.discIn));
    watch_.pushKeysWith(std::move(options.pushKey));
    // Comes last so Mpris gets a watch whose callbacks are set.
    if (options.mediaBus)
        mpris_ = std::make_unique<Mpris>(watch_);
}

Desktop::~Desktop() = default;

std::vector<std::string> Desktop::notices() const
{
    return mpris_ ? mpris_->notices() : std::vector<std::string>{};
}

}  // namespace zemo

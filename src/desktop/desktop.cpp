/*
 * Builds the name lookup and the bus side around the player's keyboard watch, those two only when
 * the options ask for them, and gathers their notices.
 */
#include "desktop/desktop.h"

#include "emulator/media.h"

namespace zemo {

Desktop::Desktop(KeyInput& keys, MachineClock& clock, DesktopOptions options)
    : lookup_(options.lookup ? std::make_unique<DiscLookup>(std::move(*options.lookup)) : nullptr), watch_(keys, clock)
{
    watch_.lookNamesUpWith(lookup_.get());
    watch_.showTitleOn(options.titleBar);
    watch_.readDiscsWith(std::move(options.discIn));
    watch_.pushKeysWith(std::move(options.pushKey));
    if (options.mediaBus)
        mpris_ = std::make_unique<Mpris>(watch_);
}

// Members go in reverse order of declaration: mpris_ before the watch it was given, the watch
// before the lookup it points to.
Desktop::~Desktop() = default;

std::vector<std::string> Desktop::notices() const
{
    std::vector<std::string> all = mpris_ ? mpris_->notices() : std::vector<std::string>{};
    if (lookup_)
        for (std::string& notice : lookup_->notices())
            all.push_back(std::move(notice));
    return all;
}

}  // namespace zemo

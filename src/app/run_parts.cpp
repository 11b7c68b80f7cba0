#include "app/run_parts.h"

#include <cstdlib>

#include "emulator/real_ports.h"

namespace zemo {

bool ShownCard::open(const Options& options, MachineClock& clock, TraceFile* traceFile, std::string& error)
{
    if (options.ports) {
        port_ = openRealPorts(static_cast<std::uint16_t>(options.machine.cardBase), error);
        return port_ != nullptr;
    }
    if (traceFile) {
        trace_ = std::make_unique<Trace>(traceFile->stream, clock);
        traceFile->reportTo(trace_.get());
    }
    auto emulated = std::make_unique<Machine>(options.machine, clock, trace_.get());
    machine_ = emulated.get();
    port_ = std::move(emulated);
    return true;
}

ShownCard::~ShownCard()
{
    if (trace_)
        trace_->holdErrors();
}

DesktopOptions desktopOptions(const Options& options, TitleBar* titleBar,
                              std::function<void(const std::string&)> pushKey, Machine* machine)
{
    DesktopOptions desk;
    desk.titleBar = options.noTitle ? nullptr : titleBar;
    desk.mediaBus = !options.noMpris;
    desk.pushKey = std::move(pushKey);
    if (machine)
        desk.discIn = [machine](int drive) { return machine->discIn(drive); };
    // Names are looked up where they can be shown.
    if (!options.noLookup && machine && (desk.titleBar || desk.mediaBus)) {
        LookupSettings lookup;
        if (!options.lookupServer.empty())
            lookup.server = options.lookupServer;
        lookup.cacheFolder = cacheFolderOf(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
        desk.lookup = std::move(lookup);
    }
    return desk;
}

std::string farewellLines(const Machine* machine, const Desktop& desktop)
{
    std::string lines;
    if (machine)
        for (const std::string& notice : machine->notices())
            lines += "zemotra: " + notice + "\n";
    for (const std::string& notice : desktop.notices())
        lines += "zemotra: " + notice + "\n";
    return lines;
}

}  // namespace zemo

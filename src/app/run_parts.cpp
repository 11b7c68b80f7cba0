/*
 * Builds the card a shown player drives and gathers what is said on the way out. ShownCard::open
 * takes over the real ports or builds an emulated machine with its trace and sound. The machine
 * pointer it leaves tells the two cases apart for notices and for the caller of desktopOptions, so
 * open comes first.
 */
#include "app/run_parts.h"

#include <cstdlib>

#include "app/sound.h"
#include "platform/cdrom/linux_cdrom.h"

namespace zemo {

void ShownCard::open(const Options& options, MachineClock& clock, TraceFile* traceFile,
                     std::unique_ptr<PortIo> realPorts)
{
    if (options.ports) {
        // The real card gets no trace or sound here, and machine_ stays null.
        port_ = std::move(realPorts);
        return;
    }
    if (traceFile) {
        trace_ = std::make_unique<Trace>(traceFile->stream, clock);
        traceFile->reportTo(trace_.get());
    }
    auto emulated = std::make_unique<Machine>(options.machine, clock, trace_.get(), &linuxCdromDrives());
    MachineSound sound;
    if (!options.audioOut.empty())
        sound.file = openAudioFile(options.audioOut);
    if (soundDeviceWanted(options)) {
        std::string notice;
        sound.device = openSoundDevice("", notice);
        if (!sound.device) {
            // Said at once, and again on the way out.
            std::cerr << "zemotra: " << notice << '\n';
            notices_.push_back(notice);
        }
    }
    emulated->hearThrough(std::move(sound));
    // Taken before the move: port_ owns the machine, machine_ only points to it.
    machine_ = emulated.get();
    port_ = std::move(emulated);
}

ShownCard::~ShownCard()
{
    // The handler set by reportTo throws. Members are destroyed after this body, port_ before
    // trace_, so a write failing then would throw out of a destructor and end the process.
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

std::vector<std::string> ShownCard::notices() const
{
    std::vector<std::string> all = notices_;
    if (machine_)
        for (std::string& notice : machine_->notices())
            all.push_back(std::move(notice));
    return all;
}

std::string farewellLines(const ShownCard& card, const Desktop& desktop)
{
    // Stays empty without notices; the card's lines come before the desktop's.
    std::string lines;
    for (const std::string& notice : card.notices())
        lines += "zemotra: " + notice + "\n";
    for (const std::string& notice : desktop.notices())
        lines += "zemotra: " + notice + "\n";
    return lines;
}

}  // namespace zemo

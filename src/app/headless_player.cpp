/*
 * Puts the emulated machine, the script and the player together on one virtual clock and runs
 * them. The constructor builds the machine first, ties the speaker and the script's events to it,
 * then builds the player on top. The player can be built again with other keys before the run,
 * while the machine stays the same one.
 */
#include "app/headless_player.h"

#include "app/run.h"
#include "app/sound.h"
#include "platform/cdrom/linux_cdrom.h"

namespace zemo {

HeadlessPlayer::HeadlessPlayer(const Options& options, Environment& env, std::ostream* traceOut)
    : clock(options.clockSeconds)
{
    screen.setPaletteAvailable(!options.noPalette);
    if (traceOut)
        trace_ = std::make_unique<Trace>(*traceOut, clock);
    // Headless, no sound device is opened: the drives are heard only in the WAV file.
    machine_ = std::make_unique<Machine>(options.machine, clock, trace_.get(), &linuxCdromDrives());
    if (!options.audioOut.empty())
        machine_->hearThrough({openAudioFile(options.audioOut), nullptr});
    // Both callbacks hold the bare machine pointer, so machine_ must not be replaced once they are
    // set.
    speaker.onBeep([m = machine_.get()] { m->beep(); });
    script_.onMachineEvent([m = machine_.get()](const ScriptItem& item) { playMachineEvent(*m, item); });
    player_ = std::make_unique<Player>(Platform{*machine_, screen, keys, pcClock, speaker, env, random, program});
}

void HeadlessPlayer::readKeysThrough(KeyInput& wrapper)
{
    wrappedClock_ = std::make_unique<PcClock>(clock, wrapper);
    // The new player is built whole before the assignment destroys the old one, so p is still
    // valid while its port and environment are read.
    const Player& p = *player_;
    player_ = std::make_unique<Player>(Platform{p.port, screen, wrapper, *wrappedClock_, speaker, p.env, random, program});
}

HeadlessPlayer::~HeadlessPlayer()
{
    // The machine writes its last trace lines as it goes: an error then is left for the owner of the file.
    if (trace_)
        trace_->holdErrors();
}

int HeadlessPlayer::run() { return runPlayer(*player_, [this] { script_.start(); }, restarts_); }

void playMachineEvent(Machine& machine, const ScriptItem& item)
{
    using Kind = ScriptItem::Kind;
    switch (item.kind) {
    case Kind::driveInsert:
        machine.insertDisc(item.drive, item.text);
        break;
    case Kind::driveEject:
        machine.ejectButton(item.drive);
        break;
    case Kind::drivePower:
        machine.power(item.drive, item.on);
        break;
    case Kind::driveFault:
        machine.fault(item.drive, item.text, item.argument);
        break;
    case Kind::cardRemove:
        machine.removeCard();
        break;
    case Kind::cardInsert:
        machine.insertCard();
        break;
    // Items of other kinds, such as screen dumps, do nothing to the machine.
    default:
        break;
    }
}

}  // namespace zemo

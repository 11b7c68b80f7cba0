/*
 * Carries disc changes between the host's trays and the emulated drives. look() compares each
 * tray's change number with the last one seen and passes a difference on to the drive, while
 * follow() sends the drive's own mechanism moves the other way. A replacement disc waits in
 * arrivals_ until its gap has passed, whether it came from a tray or from swap(). Both kinds of
 * work share one deadline, due_, so it has to be recomputed whenever a tray or an arrival changes.
 */
#include "emulator/trays.h"

#include <algorithm>

namespace zemo {

std::shared_ptr<const Media> MediaTrays::fit(int n, bool fitted, std::shared_ptr<const Media> disc)
{
    const auto i = static_cast<std::size_t>(n);
    std::shared_ptr<MediaTray> tray = disc && fitted ? disc->tray() : nullptr;
    trays_[i] = tray;
    // A disc still waiting from an earlier swap must not land on top of this one.
    arrivals_[i].reset();
    due_ = nextDue(std::min(due_, clock_.nowMicros() + lookEvery));
    if (!tray)
        return disc;
    tray->soundLive(live_);
    MediaTray::Holding h = tray->holding();
    // Remembered so that the next look doesn't take the disc handed over here for a change.
    changes_[i] = h.change;
    return std::move(h.disc);
}

void MediaTrays::follow(int n, const MechanismMove& move)
{
    MediaTray* tray = trays_[static_cast<std::size_t>(n)].get();
    if (!tray)
        return;
    switch (move.kind) {
    case MechanismMove::Kind::trayOut:
        tray->open();
        break;
    case MechanismMove::Kind::trayIn:
        tray->close();
        break;
    case MechanismMove::Kind::locked:
        tray->lock(true);
        break;
    case MechanismMove::Kind::unlocked:
        tray->lock(false);
        break;
    case MechanismMove::Kind::playFrom:
        tray->playFrom(move.frame);
        break;
    }
}

void MediaTrays::soundLive(bool live)
{
    // Kept for trays fitted later, which fit() tells.
    live_ = live;
    for (const auto& tray : trays_)
        if (tray)
            tray->soundLive(live);
}

std::int64_t MediaTrays::nextDue(std::int64_t look) const
{
    // Without a tray only waiting discs count, and with neither the result is never, which turns
    // watching off.
    const bool any = std::any_of(trays_.begin(), trays_.end(), [](const auto& t) { return t != nullptr; });
    std::int64_t due = any ? look : never;
    for (std::size_t i = 0; i < arrivals_.size(); ++i)
        if (arrivals_[i])
            due = std::min(due, arrivalDue_[i]);
    return due;
}

void MediaTrays::swap(int n, std::shared_ptr<const Media> disc, std::int64_t now)
{
    const auto i = static_cast<std::size_t>(n);
    say_("drive " + std::to_string(n) + " disc out");
    drives_[i].discChanged(nullptr, now);
    // A null disc leaves nothing waiting, so the drive stays empty.
    arrivals_[i] = std::move(disc);
    arrivalDue_[i] = now + swapGap;
    due_ = nextDue(due_);
}

void MediaTrays::look(std::int64_t now)
{
    for (int n = 0; n < driveSlots; ++n) {
        const auto i = static_cast<std::size_t>(n);
        BusDrive& d = drives_[i];
        const std::string drive = "drive " + std::to_string(n);
        // Done before the tray test below, because a drive without a tray can have a swapped disc
        // waiting too.
        if (arrivals_[i] && now >= arrivalDue_[i]) {
            say_(drive + " disc in");
            d.discChanged(std::move(arrivals_[i]), now);
            arrivals_[i].reset();
        }
        if (!trays_[i])
            continue;
        MediaTray::Holding h = trays_[i]->holding();
        if (h.change == changes_[i])
            continue;
        changes_[i] = h.change;
        // The newer change overrides a disc that was still waiting.
        arrivals_[i].reset();
        if (h.disc && !d.hasDisc()) {
            say_(drive + " disc in");
            d.discChanged(std::move(h.disc), now);
            continue;
        }
        // Gone, locked or not (and without moving the tray again).
        if (d.hasDisc()) {
            say_(drive + " disc out");
            d.discChanged(nullptr, now);
        }
        // The drive held a disc until now, so the new one waits: seen at 2,000,000 us, it goes in
        // at the first look from 7,000,000 us on.
        if (h.disc) {
            arrivals_[i] = std::move(h.disc);
            arrivalDue_[i] = now + swapGap;
        }
    }
    due_ = nextDue(now + lookEvery);
}

std::vector<std::string> MediaTrays::notices() const
{
    std::vector<std::string> all;
    for (const auto& tray : trays_) {
        const std::string s = tray ? tray->notice() : "";
        // Trays giving the same text yield one notice, in order of first appearance.
        if (!s.empty() && std::find(all.begin(), all.end(), s) == all.end())
            all.push_back(s);
    }
    return all;
}

}  // namespace zemo

#include <cstdlib>
#include <utility>

#include "desktop/desktop.h"
#include "emulator/media.h"

namespace zemo {

namespace {

// Requests waiting beyond these are dropped, as a full keyboard buffer drops keys.
constexpr std::size_t mostWaiting = 16;
// A request's effect not seen after this many polls (a key that changed
// nothing the desktop sees): the next one goes anyway.
constexpr std::uint64_t settlePolls = 200;
// A pushed key not read in this many polls is taken as lost (the queue it
// went to is gone): the requests after it go on.
constexpr std::uint64_t lostPolls = 10000;
// The place moved this much further or less far than the time that passed: a jump.
constexpr std::int64_t jumpFrames = 3 * framesPerSecond;

}  // namespace

PlayerWatch::PlayerWatch(KeyInput& keys, MachineClock& clock) : keys_(keys), clock_(clock) {}

void PlayerWatch::follow(const PlayerState& state) { state_ = &state; }
void PlayerWatch::showTitleOn(TitleBar* bar)
{
    bar_ = bar;
    if (bar_) {
        lastTitle_ = titleText(mineShown_);
        bar_->setTitle(lastTitle_);
    }
}
void PlayerWatch::readDiscsWith(std::function<std::shared_ptr<const Media>(int)> discIn)
{
    discIn_ = std::move(discIn);
}
void PlayerWatch::pushKeysWith(std::function<void(const std::string&)> push) { push_ = std::move(push); }
void PlayerWatch::onChange(std::function<void()> tell) { tell_ = std::move(tell); }

std::string PlayerWatch::poll()
{
    if (std::string paced = publish(false); !paced.empty()) {
        lastPollEmpty_ = false;
        return paced;
    }
    std::string key = keys_.poll();
    lastPollEmpty_ = key.empty();
    if (!key.empty()) {
        const std::lock_guard<std::mutex> held(lock_);
        if (!awaiting_.empty() && key == awaiting_) {
            awaiting_.clear();
            takenLocked();
        }
    }
    return key;
}

bool PlayerWatch::waitForKey(std::int64_t deadlineMicros)
{
    publish(true);
    {
        // A paced key is the next poll's: there is one waiting.
        const std::lock_guard<std::mutex> held(lock_);
        if (awaiting_.empty() && !paced_.empty()) {
            lastPollEmpty_ = true;
            return true;
        }
    }
    return keys_.waitForKey(deadlineMicros);
}

std::string PlayerWatch::publish(bool parking)
{
    if (!state_)
        return {};
    const PlayerState& s = *state_;

    // Another disc has been set up (or another drive chosen): its names. The
    // Q record then may still be one of the disc before.
    bool discChanged = false;
    if (s.discReady != lastDiscReady_ || s.driveNumber != lastDrive_) {
        lastDiscReady_ = s.discReady;
        lastDrive_ = s.driveNumber;
        disc_.reset();
        found_.reset();
        if (lookupTicket_ != 0)
            lookup_->forget(lookupTicket_);
        lookupTicket_ = 0;
        if (s.discReady == 1) {
            if (discIn_)
                disc_ = discIn_(s.driveNumber);
            ++discCount_;
            if (lookup_ && disc_)
                lookupTicket_ = lookup_->want(*disc_);
        }
        discChanged = true;
        staleQ_ = s.subQ;
        staleQKnown_ = true;
    }
    // The names looked up for it, once they come.
    bool namesFound = false;
    if (lookupTicket_ != 0 && lookup_->done() != lookupsSeen_) {
        lookupsSeen_ = lookup_->done();
        if (lookup_->answered(lookupTicket_, found_)) {
            lookupTicket_ = 0;
            namesFound = found_.has_value();
        }
    }
    if (staleQKnown_ && !(s.subQ == staleQ_))
        staleQKnown_ = false;
    const NowPlaying n = nowPlayingOf(s, mine_, !staleQKnown_);
    bool shownChanged = false;
    if (discChanged || namesFound || n.playback != mine_.playback || n.track != mine_.track ||
        n.lastTrack != mine_.lastTrack || n.queuePlay != mine_.queuePlay) {
        Announcement a = announcementOf(n, disc_.get(), discCount_, found_ ? &*found_ : nullptr);
        if (a != mineShown_) {
            mineShown_ = std::move(a);
            shownChanged = true;
        }
    }

    // A jump of the place: it moves with the time while playing and stands
    // otherwise. Measured from where it was last seen to move, as the state
    // may show an old record while a command runs.
    bool jumped = false;
    const std::int64_t nowMicros = clock_.nowMicros();
    if (n.playback == Playback::stopped || n.track == 0) {
        baseFrame_ = n.discFrame;
        baseMicros_ = nowMicros;
    } else if (n.playback != Playback::playing) {
        jumped = std::abs(n.discFrame - baseFrame_) > jumpFrames && mine_.track != 0;
        baseFrame_ = n.discFrame;
        baseMicros_ = nowMicros;
    } else if (n.discFrame != mine_.discFrame || mine_.playback != Playback::playing) {
        const std::int64_t expected = baseFrame_ + (nowMicros - baseMicros_) * framesPerSecond / 1'000'000;
        jumped = mine_.playback != Playback::stopped && mine_.track != 0 &&
                 std::abs(std::int64_t{n.discFrame} - expected) > jumpFrames;
        baseFrame_ = n.discFrame;
        baseMicros_ = nowMicros;
    }
    mine_ = n;

    std::string paced;
    bool tell = false;
    {
        const std::lock_guard<std::mutex> held(lock_);
        ++publishes_;
        now_ = n;
        if (shownChanged)
            shown_ = mineShown_;
        if (jumped)
            ++jumps_;
        if (shownChanged || jumped) {
            ++changes_;
            tell = true;
        }
        if (parking)
            parkedSinceTake_ = true;
        if (!awaiting_.empty() && publishes_ - pushedAt_ > lostPolls) {
            awaiting_.clear();
            paced_.clear();
            takenLocked();
        }
        // A wait takes no key: the poll after it does.
        if (!parking && lastPollEmpty_ && awaiting_.empty() && !paced_.empty()) {
            paced = std::move(paced_.front());
            paced_.pop_front();
            takenLocked();
        }
        serviceLocked();
    }
    if (shownChanged && bar_) {
        std::string title = titleText(mineShown_);
        if (title != lastTitle_) {
            lastTitle_ = title;
            bar_->setTitle(lastTitle_);
        }
    }
    if (tell && tell_)
        tell_();
    return paced;
}

void PlayerWatch::takenLocked()
{
    takenAt_ = publishes_;
    changesAtTake_ = changes_;
    parkedSinceTake_ = false;
}

bool PlayerWatch::settledLocked() const
{
    if (!awaiting_.empty() || !paced_.empty() || publishes_ <= takenAt_)
        return false;
    return !effectAwaited_ || changes_ != changesAtTake_ || parkedSinceTake_ ||
           publishes_ - takenAt_ >= settlePolls;
}

void PlayerWatch::serviceLocked()
{
    while (!asked_.empty() && settledLocked()) {
        const Request r = asked_.front();
        asked_.pop_front();
        std::vector<std::string> keys = keysFor(r, now_, shown_.lengthMicros);
        if (keys.empty()) {
            effectAwaited_ = false;
            continue;  // nothing a key can do now
        }
        effectAwaited_ = true;
        paced_.assign(keys.begin() + 1, keys.end());
        awaiting_ = keys.front();
        pushedAt_ = publishes_;
        if (push_) {
            push_(awaiting_);
        } else {
            // No queue to push to: the first goes paced too.
            paced_.push_front(awaiting_);
            awaiting_.clear();
        }
        return;
    }
    if (asked_.empty() && settledLocked())
        effectAwaited_ = false;
}

void PlayerWatch::ask(const Request& r)
{
    const std::lock_guard<std::mutex> held(lock_);
    if (asked_.size() >= mostWaiting)
        return;
    asked_.push_back(r);
    serviceLocked();
}

NowPlaying PlayerWatch::now() const
{
    const std::lock_guard<std::mutex> held(lock_);
    return now_;
}

Announcement PlayerWatch::announcement() const
{
    const std::lock_guard<std::mutex> held(lock_);
    return shown_;
}

std::uint64_t PlayerWatch::jumps() const
{
    const std::lock_guard<std::mutex> held(lock_);
    return jumps_;
}

}  // namespace zemo

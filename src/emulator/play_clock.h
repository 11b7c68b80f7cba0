#pragma once

// The clock of a play: how much of it has sounded at a moment of the machine
// clock, and so which frame is under the head. A play starts at a moment and
// runs at the machine clock's pace; while a sound device plays it, the device
// is its clock, and what the device says is taken in gradually, never by a
// jump: a clock behind the device runs at twice the pace until it meets it,
// one ahead of it holds still until the device reaches it. Either way the two
// agree after as long as they were apart, and no frame once reported is ever
// followed by an earlier one.
//
// The drive's thread owns the clock; the sound device's thread only posts
// what it heard (HeardWord), which the drive takes in at its next command.

#include <atomic>
#include <cstdint>
#include <limits>

namespace zemo {

class PlayClock {
public:
    // A play whose first frame starts sounding at `since`.
    void start(std::int64_t since);

    // Microseconds of the play sounded by moment t (below 0 before its first
    // frame sounds). Never smaller for a later moment; moments before the last
    // correction taken are read at the machine clock's pace.
    std::int64_t playedAt(std::int64_t t) const;
    // The first moment at which `played` microseconds of the play have sounded.
    std::int64_t momentOf(std::int64_t played) const;
    // Whole frames sounded by t (0 before the first), and the first moment by
    // which `frames` frames have sounded.
    std::int64_t framesAt(std::int64_t t) const;
    std::int64_t momentOfFrames(std::int64_t frames) const;

    // The sound device says the play's first frame started sounding at
    // `since`: from `now` on the clock runs toward it. What it said of moments
    // up to `now` stands.
    void correct(std::int64_t since, std::int64_t now);
    // The device has set the clock at least once in this play.
    bool corrected() const { return corrected_; }

private:
    static constexpr std::int64_t never = std::numeric_limits<std::int64_t>::min();

    // Once agreeing: playedAt(t) = t - since_. From anchor_ to agreed_ it
    // runs from anchorPlayed_ at twice the pace (catching up) or not at all.
    std::int64_t since_ = 0;
    std::int64_t anchor_ = never;
    std::int64_t anchorPlayed_ = 0;
    std::int64_t agreed_ = never;
    bool catchingUp_ = false;
    bool corrected_ = false;
};

// What the sound device last said of a play: by moment `at`, `pairs` sample
// pairs of play `play` had sounded (fewer than none while the silence before
// its first frame still sounds). Posted by the device's thread, taken by the
// drive's, without a lock: the words are published under a sequence count
// (a seqlock), and a reader that meets a word being written tries again.
class HeardWord {
public:
    struct Word {
        std::uint32_t play = 0;
        std::int64_t pairs = 0;
        std::int64_t at = 0;
    };
    // The device's thread (one writer at a time).
    void post(const Word& w);
    // The drive's thread: true, with the word, when one has been posted since
    // the last take.
    bool take(Word& w);

private:
    std::atomic<std::uint32_t> sequence_{0};  // odd while a word is being written
    std::atomic<std::uint32_t> play_{0};
    std::atomic<std::int64_t> pairs_{0};
    std::atomic<std::int64_t> at_{0};
    std::uint32_t taken_ = 0;  // the drive's thread only
};

}  // namespace zemo

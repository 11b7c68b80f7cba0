#pragma once

// Drives on the fake port that speak the byte handshake of a card at 0x300:
// a powered drive acknowledges every strobe at once and answers from the
// lists below; an unpowered one never acknowledges (and its waits cost the
// fake clock time, so that a probe runs out quickly). Last, the fixture of
// the tests that talk to one: a player on the card with the drives behind it.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <set>
#include <vector>

#include "link/link.h"
#include "support/fakes.h"

namespace zemo::test {

// A fake clock that lets a test look at the screen while the player sleeps.
struct SleepClock : FakeClock {
    std::function<void(int)> onSleep;
    void sleep(int n) override
    {
        if (onSleep)
            onSleep(n);
        FakeClock::sleep(n);
    }
};

// Keys that are only typed once the player waits for one: what the user
// answers a prompt with.
struct PromptKeys : FakeKeys {
    std::deque<std::string> answers;
    std::function<void()> onAnswer;  // called as each answer is typed
    bool waitForKey(std::int64_t deadlineMicros) override
    {
        if (queue.empty() && !answers.empty()) {
            if (onAnswer)
                onAnswer();
            queue.push_back(answers.front());
            answers.pop_front();
        }
        return FakeKeys::waitForKey(deadlineMicros);
    }
};

// TestPlayer with those keys and that clock.
using WatchedPlayer = FakePlayer<PromptKeys, SleepClock>;

struct FakeDrive {
    static constexpr int base = 0x300;

    std::set<int> powered{0};
    // Answers of the status command in turn; the last one repeats.
    std::deque<int> statuses{8};
    std::deque<int> laserAnswers;  // empty: normal answers (0)
    std::vector<int> subQ = std::vector<int>(10, 0);
    std::vector<int> ident = std::vector<int>(52, 0x41);
    int busy = 0;
    // What the status port shows while a strobe is out (2: the acknowledge).
    int ack = 2;
    // Each command's answer in place of the ones above, when set; a short list
    // gives a short answer.
    std::function<std::vector<int>(const std::vector<int>&)> respond;

    // Every command a powered drive took: command byte first, then its parameters.
    std::vector<std::vector<int>> commands;
    // Every sync that went out: the drive selected, and whether it answered.
    struct Sync {
        int drive;
        bool answered;
    };
    std::vector<Sync> syncs;
    std::function<void(const Sync&)> onSync;
    // The drive numbers tried before the first answer.
    std::vector<int> triesUntilAnswer() const
    {
        std::vector<int> v;
        for (const auto& sync : syncs) {
            v.push_back(sync.drive);
            if (sync.answered)
                break;
        }
        return v;
    }

    template <typename Harness>
    void attach(Harness& t)
    {
        clock_ = &t.clock;
        t.port.onOut = [this](std::uint16_t port, std::uint8_t value) { write(port, value); };
        t.port.onIn = [this](std::uint16_t port) { return read(port); };
    }

    // Puts the player's card at 0x300 with calibrated limits, as after power-on.
    template <typename Harness>
    static void setUpLink(Harness& t)
    {
        PlayerState& s = t.p.s;
        s.modeWordSend = modeWordSendValue;
        s.modeWordReceive = modeWordReceiveValue;
        s.portMap.dataPort = base;
        derivePortMap(t.p);
        computeControlBytes(t.p);
        s.timeoutShort = 1000;
        s.timeoutCount = s.timeoutNormal = 4000;
        s.highestDriveNumber = 3;
    }

    void setIdentType(int type, int revision) { ident[51] = type * 16 + revision; }
    // The control lines as the player last set them.
    int controlLines() const { return control_; }

    int count(int commandByte) const
    {
        int n = 0;
        for (const auto& c : commands)
            n += !c.empty() && c[0] == commandByte;
        return n;
    }
    bool took(const std::vector<int>& command) const
    {
        for (const auto& c : commands)
            if (c == command)
                return true;
        return false;
    }
    // The command still open when nothing has followed it yet.
    void flush() { finishCommand(); }
    // The command bytes in order, without the status and position reads.
    std::vector<int> actions() const
    {
        std::vector<int> v;
        for (const auto& c : commands)
            if (!c.empty() && c[0] != 0x60 && c[0] != 0x50 && c[0] != 0x70)
                v.push_back(c[0]);
        return v;
    }

private:
    FakeClock* clock_ = nullptr;
    int control_ = 0;
    int data_ = 0xFF;
    std::vector<int> command_;
    std::deque<int> pending_;
    bool answered_ = false;

    // Bit 5 is the inverse of drive bit 2; bits 4-3 are drive bits 1-0.
    int selected() const { return ((control_ >> 3) & 3) | ((((control_ >> 5) & 1) ^ 1) << 2); }
    bool live() const { return powered.count(selected()) > 0; }

    static int next(std::deque<int>& answers, int otherwise)
    {
        if (answers.empty())
            return otherwise;
        const int v = answers.front();
        if (answers.size() > 1)
            answers.pop_front();
        return v;
    }

    std::vector<int> answer(const std::vector<int>& c)
    {
        if (respond)
            return respond(c);
        switch (c[0]) {
        case 0x50: return subQ;
        case 0x60: return {next(statuses, 8)};
        case 0x70: return {busy};
        case 0x73: {
            if (laserAnswers.empty())
                return {0};
            const int v = laserAnswers.front();
            laserAnswers.pop_front();
            return {v};
        }
        case 0x30:
            if (c.size() >= 4 && c[3] == 0x85)
                return ident;
            return std::vector<int>(192, 0);
        default: return {0};
        }
    }

    void finishCommand()
    {
        if (!command_.empty())
            commands.push_back(command_);
        command_.clear();
    }

    void write(int port, int value)
    {
        if (port == base)
            data_ = value;
        if (port != base + 2)
            return;
        const int request = value & 3;
        const bool strobe = (control_ & 3) != 1 && request == 1;
        const bool wantsByte = (control_ & 3) != 3 && request == 3;
        control_ = value;
        if (strobe && data_ == 0xFF) {
            syncs.push_back({selected(), live()});
            if (onSync)
                onSync(syncs.back());
            if (live()) {
                finishCommand();
                pending_.clear();
                answered_ = false;
            }
            return;
        }
        if (!live())
            return;
        if (strobe)
            command_.push_back(data_);
        if (wantsByte) {
            if (!answered_ && !command_.empty()) {
                const auto bytes = answer(command_);
                pending_.assign(bytes.begin(), bytes.end());
                finishCommand();
                answered_ = true;
            }
            if (!pending_.empty()) {
                data_ = pending_.front();
                pending_.pop_front();
            }
        }
    }

    std::uint8_t read(int port)
    {
        if (port == base)
            return static_cast<std::uint8_t>(data_);
        if (port == base + 1) {
            if (live())
                return static_cast<std::uint8_t>((control_ & 1) ? ack : 0);
            // Nobody answers: let the wait run out in a thousand polls.
            if (clock_ && (control_ & 1))
                clock_->micros += 1000;
            return 0;
        }
        return 0xFF;
    }
};

// A player (a TestPlayer or a WatchedPlayer) on the card at 0x300 with the
// fake's drives behind it, as after power-on.
template <class Harness>
struct OnFakeDrive {
    Harness t;
    FakeDrive drive;
    PlayerState& s = t.p.s;

    OnFakeDrive()
    {
        FakeDrive::setUpLink(t);
        drive.attach(t);
    }
    OnFakeDrive(const OnFakeDrive&) = delete;
    OnFakeDrive& operator=(const OnFakeDrive&) = delete;

    // Every command the drive took, the one still open too.
    const std::vector<std::vector<int>>& commands()
    {
        drive.flush();
        return drive.commands;
    }
    // Their command bytes, without the status and position reads.
    std::vector<int> actions()
    {
        drive.flush();
        return drive.actions();
    }
};

// The same as the fixture of a test.
template <class Harness>
struct DriveTest : ::testing::Test, OnFakeDrive<Harness> {};

}  // namespace zemo::test

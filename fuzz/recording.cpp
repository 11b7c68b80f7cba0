// Real runs of the emulated machine, written down as inputs of the player
// target: the seeds of its corpus.

#include <stdexcept>

#include "app/options.h"
#include "app/headless_player.h"
#include "emulator/machine.h"
#include "fuzz_devices.h"
#include "platform/headless/dumps.h"
#include "platform/headless/map_environment.h"
#include "platform/headless/script.h"
#include "platform/headless/scripted_keys.h"
#include "platform/headless/speaker.h"
#include "platform/headless/virtual_clock.h"
#include "platform/pc_clock.h"
#include "startup/startup.h"
#include "targets.h"

namespace zemo::fuzz {

namespace {

// Plays a script on the emulated machine while two wrappers, one round the card's ports and one
// round the keyboard, pass every answer on to the player unchanged. Both append to the same byte
// vector, so drive answers and key bytes stand in the order the player asked for them. Plan and
// gap bytes are changed after later bytes have followed them, so the vector may only grow at its
// end.
constexpr int requestSend = 0x01;
constexpr int requestReceive = 0x03;
constexpr std::uint8_t modeReceive = 0x92;

// The card as the player sees it, writing down what the drive side answered.
class RecordingPort final : public PortIo {
public:
    RecordingPort(PortIo& inner, std::vector<std::uint8_t>& out, int base) : inner_(inner), out_(out), base_(base) {}

    std::uint8_t inByte(std::uint16_t port) override
    {
        const std::uint8_t v = inner_.inByte(port);
        const int reg = registerOf(port);
        // Only the pair 2 counts: a status of 3 has bit 1 set too but is no acknowledge here. The
        // flag then holds until the next strobe, whatever later reads show.
        if (reg == 1 && strobeOut() && (v & 3) == 2)
            acknowledged_ = true;
        // The player may read the data port more than once in a strobe; taken_ keeps that to one
        // byte in the input.
        if (reg == 0 && mode_ == modeReceive && (control_ & 3) == requestReceive && acknowledged_ && !taken_) {
            out_.push_back(v);
            taken_ = true;
        }
        return v;
    }

    void outByte(std::uint16_t port, std::uint8_t value) override
    {
        inner_.outByte(port, value);
        switch (registerOf(port)) {
        case 0:
            dataOut_ = value;
            break;
        case 2:
            writeControl(value);
            break;
        case 3:
            mode_ = value;
            break;
        default:
            break;
        }
    }

private:
    int registerOf(std::uint16_t port) const
    {
        // With a base of 0x300, port 0x302 and its mirror 0x30A both give 2, while 0x304 to 0x307
        // give -1.
        const int offset = port - base_;
        return offset >= 0 && offset <= 3 ? offset : offset >= 8 && offset <= 11 ? offset - 8 : -1;
    }
    bool strobeOut() const { return (control_ & 3) == requestSend || (control_ & 3) == requestReceive; }

    void writeControl(std::uint8_t value)
    {
        const int before = control_ & 3;
        const int request = value & 3;
        // The low two bits are unchanged, so this is still the same strobe and must not be counted
        // again.
        if (request == before) {
            control_ = value;
            return;
        }
        // Has to come before control_ changes, as strobeOut() must still see the strobe that is
        // ending.
        if (strobeOut() && !acknowledged_)
            noteUnanswered();
        control_ = value;
        if (!strobeOut())
            return;
        acknowledged_ = false;
        taken_ = false;
        // A send strobe with 0xFF on the data port opens a command; its plan byte is written as
        // fully acknowledged and corrected only if a strobe goes unanswered.
        if (request == requestSend && dataOut_ == 0xFF) {
            planAt_ = out_.size();
            out_.push_back(planAllAcknowledged);
            strobe_ = 0;
        } else {
            ++strobe_;
        }
    }

    // The plan byte of the command says where its acknowledges stopped.
    void noteUnanswered()
    {
        // Nothing to mark before the first command, and a plan already changed keeps its first
        // silence.
        if (planAt_ >= out_.size() || out_[planAt_] != planAllAcknowledged)
            return;
        // If strobe 3 is the first unanswered, the sync and strobes 1 and 2 were answered: 0xF8 |
        // 2 is 0xFA, which reads back as 2 + 1 = 3. Three bits reach no further than strobe 8, so
        // a later silence leaves the plan as it was.
        if (strobe_ == 0)
            out_[planAt_] = planSyncUnanswered;
        else if (strobe_ <= 8)
            out_[planAt_] = static_cast<std::uint8_t>(planFallsSilent | (strobe_ - 1));
    }

    PortIo& inner_;
    std::vector<std::uint8_t>& out_;
    int base_;
    std::uint8_t dataOut_ = 0;
    std::uint8_t control_ = 0;
    std::uint8_t mode_ = 0;
    std::size_t planAt_ = static_cast<std::size_t>(-1);
    int strobe_ = 0;
    bool acknowledged_ = false;
    bool taken_ = false;
};

// The keyboard as the player sees it, writing down polls without a key as gaps.
class RecordingKeys final : public KeyInput {
public:
    RecordingKeys(ScriptedKeys& inner, std::vector<std::uint8_t>& out) : inner_(inner), out_(out) {}

    std::string poll() override
    {
        // This key was written down when the wait saw it, so it is handed over without a second
        // record.
        if (!seen_.empty()) {
            std::string key = std::move(seen_);
            seen_.clear();
            return key;
        }
        std::string key = inner_.poll();
        if (key.empty()) {
            notePollWithoutKey();
            return key;
        }
        gapAt_ = none;
        writeKey(key);
        return key;
    }

    bool waitForKey(std::int64_t deadlineMicros) override
    {
        if (!seen_.empty())
            return true;
        gapAt_ = none;
        const bool came = inner_.waitForKey(deadlineMicros);
        if (!came) {
            // A wait that ran out gets a zero byte of its own; gapAt_ stays unset, so later empty
            // polls do not add to it.
            out_.push_back(0);
            return false;
        }
        // The wait must take the key to learn which it is, so it is kept for the next poll().
        seen_ = inner_.poll();
        writeKey(seen_);
        return true;
    }

    void assignFunctionKey(int n, const std::string& text) override { inner_.assignFunctionKey(n, text); }
    void hideKeyLine() override { inner_.hideKeyLine(); }

private:
    // The gap byte stands where the player took it, at the first poll without
    // a key; it counts the polls that follow until it is full.
    void notePollWithoutKey()
    {
        // The first empty poll writes 0 and each further one adds 1, so 192 polls fill a byte to
        // 0xBF. The next opens a new byte, since 0xC0 would read as a key.
        if (gapAt_ == none || out_[gapAt_] == keyFollows - 1) {
            gapAt_ = out_.size();
            out_.push_back(0);
            return;
        }
        ++out_[gapAt_];
    }

    void writeKey(const std::string& key)
    {
        const int code = codeOfKey(key);
        // A key without a code leaves nothing in the input, though the player still receives it.
        if (code < 0)
            return;
        out_.push_back(keyFollows);
        out_.push_back(static_cast<std::uint8_t>(code));
    }

    ScriptedKeys& inner_;
    std::vector<std::uint8_t>& out_;
    static constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::string seen_;
    std::size_t gapAt_ = none;
};

}  // namespace

Recording recordPlayerRun(const std::string& script, const std::vector<std::string>& machineArgs)
{
    std::vector<std::string> args{"--headless", "--script", "recording"};
    args.insert(args.end(), machineArgs.begin(), machineArgs.end());
    std::string error;
    const auto options = parseOptions(args, error);
    if (!options)
        throw std::invalid_argument(error);
    // No sound is given to the machine: it is heard nowhere.
    const MachineOptions machineOptions = options->machine;

    Recording rec;
    rec.input.push_back(0);  // the machine byte: a card at 0x300, ZEMO unset
    VirtualClock clock;
    ScriptedKeys scripted(clock);
    TextScreen screen;
    ScriptRunner runner(clock, scripted, screen);
    Machine machine(machineOptions, clock, nullptr);
    runner.onMachineEvent([&machine](const ScriptItem& item) { playMachineEvent(machine, item); });
    for (auto& item : parseScript(script, "recording"))
        runner.add(std::move(item));

    RecordingPort port(machine, rec.input, machineOptions.cardBase);
    RecordingKeys keys(scripted, rec.input);
    PcClock pcClock(clock, keys);
    HeadlessSpeaker speaker;
    MapEnvironment env;
    Random random;
    Program program;
    Player player(Platform{port, screen, keys, pcClock, speaker, env, random, program});
    bool started = false;
    for (;;) {
        try {
            // The script is started once; a program restart goes round the loop again with the
            // script and the recording carrying on.
            if (!started) {
                started = true;
                runner.start();
            }
            player.s = {};
            player.random.reset();
            startUp(player);
        } catch (const ProgramRestart&) {
            ++rec.restarts;
            continue;
        } catch (const ProgramEnd&) {
            rec.programEnded = true;
        } catch (const ScriptEnded&) {
        }
        break;
    }
    rec.state = player.s;
    rec.screenText = screenDump(screen);
    return rec;
}

}  // namespace zemo::fuzz

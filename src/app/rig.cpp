/*
 * Runs one headless player from code: script lines and checks are queued, run once, and the
 * outcome is read back. Errors in the options, the construction or the script are kept as a
 * sentence, not thrown; after one, further lines are ignored and run returns 2. Without a player
 * the reading calls answer with blank values, while those that hand out the keys, the clock or the
 * machine throw.
 */
#include "app/rig.h"

#include <sstream>
#include <stdexcept>

#include "app/headless_player.h"
#include "app/options.h"
#include "platform/cp437.h"
#include "platform/headless/dumps.h"
#include "platform/headless/map_environment.h"

namespace zemo {

// env and trace stand before headless so that they are destroyed after it: the player is built on
// references to both.
struct Rig::Impl {
    MapEnvironment env;
    std::ostringstream trace;
    std::unique_ptr<HeadlessPlayer> headless;
    std::string error;
    int nextLine = 1;
    bool ran = false;
};

namespace {

const std::string rigFile = "rig";

}  // namespace

Rig::Rig(std::vector<std::string> args, std::map<std::string, std::string> env)
    : impl_(std::make_unique<Impl>())
{
    impl_->env = MapEnvironment{std::move(env)};
    // No file of this name is opened here; it satisfies the rule that --headless needs a script,
    // and names the source in script errors. Placed first, these arguments cannot be cut off by a
    // "--" from the caller.
    args.insert(args.begin(), {"--headless", "--script", rigFile});
    std::string error;
    const auto options = parseOptions(args, error);
    if (!options) {
        impl_->error = error;
        return;
    }
    try {
        impl_->headless = std::make_unique<HeadlessPlayer>(*options, impl_->env, &impl_->trace);
    } catch (const std::exception& e) {
        impl_->error = e.what();
    }
}

Rig::~Rig() = default;

Rig& Rig::line(const std::string& scriptLine) { return lines(scriptLine); }

Rig& Rig::lines(const std::string& script)
{
    // Keeps the first error from being replaced by a later one.
    if (!impl_->error.empty())
        return *this;
    try {
        const int first = impl_->nextLine;
        // Counts the lines so that errors in later calls carry the right number. From 1, "a\nb"
        // has one newline and an open last line, so the next is 3; after "a\n" it is 2.
        for (const char c : script)
            impl_->nextLine += c == '\n' ? 1 : 0;
        if (script.empty() || script.back() != '\n')
            ++impl_->nextLine;
        for (auto& item : parseScript(script, rigFile, first))
            if (impl_->headless)
                impl_->headless->add(std::move(item));
    } catch (const ScriptError& e) {
        impl_->error = e.what();
    }
    return *this;
}

Rig& Rig::check(std::function<void(Rig&)> fn)
{
    ScriptItem item;
    item.kind = ScriptItem::Kind::check;
    item.file = rigFile;
    // A check uses up a line number like any script line.
    item.line = impl_->nextLine++;
    // The action holds this rig's address, so the rig must stay in place until the run is over.
    item.action = [this, fn = std::move(fn)] { fn(*this); };
    if (impl_->headless)
        impl_->headless->add(std::move(item));
    return *this;
}

int Rig::run()
{
    if (!impl_->error.empty() || !impl_->headless)
        return 2;
    if (impl_->ran)
        throw std::logic_error("a rig runs once");
    // Set before the run, so that one ended by an exception cannot be started again.
    impl_->ran = true;
    try {
        return impl_->headless->run();
    } catch (const ScriptError& e) {
        impl_->error = e.what();
        // The statuses follow the program's own: 2 for a bad script, 1 for a failed write. Other
        // exceptions pass to the caller.
        return 2;
    } catch (const OutputFailed& e) {
        impl_->error = e.sentence;
        return 1;
    }
}

ScriptedKeys& Rig::keys()
{
    if (!impl_->headless)
        throw std::logic_error("the rig has no player: " + impl_->error);
    return impl_->headless->keys;
}

MachineClock& Rig::clock()
{
    if (!impl_->headless)
        throw std::logic_error("the rig has no player: " + impl_->error);
    return impl_->headless->clock;
}

Rig& Rig::readKeysThrough(KeyInput& wrapper)
{
    if (impl_->headless)
        impl_->headless->readKeysThrough(wrapper);
    return *this;
}

const PlayerState& Rig::state() const
{
    // Static, so that the reference returned without a player stays valid.
    static const PlayerState none{};
    return impl_->headless ? impl_->headless->player().s : none;
}

const TextScreen& Rig::screen() const
{
    static const TextScreen none{};
    return impl_->headless ? impl_->headless->screen : none;
}

std::string Rig::screenText() const { return screenDump(screen()); }
std::string Rig::attrsText() const { return attrsDump(screen()); }

std::string Rig::rowText(int row) const { return cp437ToUtf8(screen().rowText(screen().visiblePage(), row)); }

const Cell& Rig::cell(int row, int column) const
{
    return screen().cell(screen().visiblePage(), row, column);
}

std::string Rig::trace() const { return impl_->trace.str(); }

int Rig::beeps() const { return impl_->headless ? impl_->headless->speaker.beeps() : 0; }

int Rig::restarts() const { return impl_->headless ? impl_->headless->restarts() : 0; }

double Rig::seconds() const
{
    // The clock counts microseconds: 1500000 is 1.5 seconds.
    return impl_->headless ? static_cast<double>(impl_->headless->clock.nowMicros()) / 1e6 : 0.0;
}

std::string Rig::error() const { return impl_->error; }

Machine& Rig::machine()
{
    if (!impl_->headless || !impl_->headless->machine())
        throw std::logic_error("the rig has no emulated machine: " + impl_->error);
    return *impl_->headless->machine();
}

}  // namespace zemo

// Writes the player corpus: real runs of the emulated machine, each written
// down as the acknowledges, answers and keys the player took.
//
//   zemo_fuzz_seeds DIRECTORY

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "targets.h"

namespace {

// Plays a fixed table of scripts through recordPlayerRun and saves the input bytes of each run as
// one corpus file. A row gives the file name, the script and any extra machine options; main walks
// the rows in order and takes the output directory as its one argument. Each run builds its own
// clock and machine, so rows do not depend on each other and can be added or dropped singly.
struct Seed {
    const char* name;
    const char* script;
    std::vector<std::string> machine;
};

// Runs that between them send every command and meet every disc state.
const std::vector<Seed>& seeds()
{
    // Built on the first call and kept until the program exits, so the returned reference stays
    // good. An empty last field adds no options to the recorder's own; one that parseOptions
    // refuses makes the run throw.
    static const std::vector<Seed> all{
        {"start_and_quit", "wait 8\nkey q\nwait 1\n", {}},
        {"play_skip_pause", "wait 8\nkey F3\nwait 3\nkey F9\nwait 2\nkey F4\nwait 2\nkey F3\nwait 2\nkey F3\nwait 2\nkey q\nwait 1\n", {}},
        {"minute_and_ten_second_skips", "wait 8\nkey F3\nwait 2\nkey F8\nwait 2\nkey F7\nwait 2\nkey F5\nwait 2\nkey F6\nwait 2\nkey F2\nwait 1\n", {}},
        {"channel_and_marks", "wait 8\nkey F3\nwait 2\nkey F10\nwait 1\nkey F10\nwait 1\nkey F11\nwait 3\nkey F12\nwait 3\nkey Esc\nwait 2\n", {}},
        {"help_identity_laser", "wait 8\nkey h\nwait 2\nkey Space\nwait 1\nkey i\nwait 2\nkey Space\nwait 2\nkey k\nwait 5\nkey Space\nwait 2\n", {}},
        {"numbered_and_queue", "wait 8\ntype N\nwait 1\ntype 3\nkey Enter\nwait 1\ntype 5\nkey Enter\nwait 4\ntype U\nwait 1\ntype 2\nkey Enter\nwait 1\nkey Esc\nwait 3\n", {}},
        {"slide_cue", "wait 8\nkey F3\nwait 2\nkey Right\nwait 1\nkey Right\nwait 1\nkey Left\nwait 1\nkey Enter\nwait 3\n", {}},
        {"eject_and_insert", "wait 8\nkey F1\nwait 3\ndrive 0 insert\nwait 6\nkey F3\nwait 2\n", {}},
        {"no_disc_then_disc", "wait 6\ndrive 0 insert 2:00,0:30.10,1:15\nwait 6\nkey F3\nwait 3\n", {"--no-disc"}},
        {"bad_disc", "wait 6\ndrive 0 fault bad-disc\nwait 6\n", {}},
        {"drive_goes_silent", "wait 8\ndrive 0 fault silent\nwait 3\nkey n\nwait 1\n", {}},
        {"silent_then_retry", "wait 8\ndrive 0 fault silent-at 50\nwait 3\ndrive 0 fault none\nkey y\nwait 8\n", {}},
        {"short_answers", "wait 8\ndrive 0 fault short\nwait 2\nkey F3\nwait 3\n", {}},
        {"noise", "wait 8\ndrive 0 fault noise\nwait 2\nkey F3\nwait 2\ndrive 0 fault none\nwait 3\n", {}},
        {"laser_low", "wait 8\ndrive 0 fault laser-low 5\nkey k\nwait 6\nkey Space\nwait 1\n", {}},
        {"powered_off_search", "wait 4\ndrive 0 power on\nwait 8\nkey F3\nwait 2\n", {"--drives", "none"}},
        {"type_3_drive", "wait 8\nkey F1\nwait 3\ndrive 0 insert\nwait 2\nkey F1\nwait 4\nkey F3\nwait 2\n", {"--drive-type", "3"}},
        {"type_5_drive", "wait 8\nkey F3\nwait 3\nkey F9\nwait 2\n", {"--drive-type", "5"}},
        {"type_1_drive_leadin", "wait 12\nkey F3\nwait 3\n", {"--drive-type", "1"}},
        {"two_drives", "wait 8\nkey d\nwait 2\ntype 1\nwait 8\nkey F3\nwait 2\n", {"--drives", "0,1"}},
        {"card_removed", "card remove\nwait 4\ncard insert\nkey y\nwait 8\n", {}},
        {"end_of_disc", "wait 8\nkey F3\nwait 2\nkey End\nwait 2\nkey F8\nkey F8\nkey F8\nwait 60\n", {"--disc", "0:20,0:15"}},
    };
    return all;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: zemo_fuzz_seeds DIRECTORY\n");
        return 2;
    }
    const std::string dir = argv[1];
    for (const auto& seed : seeds()) {
        const auto rec = zemo::fuzz::recordPlayerRun(seed.script, seed.machine);
        // The row's name is the file name, so two rows with one name would leave only the later
        // run.
        const std::string path = dir + "/" + seed.name;
        // Binary mode keeps a 0x0A byte unchanged on platforms that translate line ends, and trunc
        // drops the tail of a longer file from an earlier run. Opening creates the file but no
        // directory, so DIRECTORY has to exist already.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(rec.input.data()), static_cast<std::streamsize>(rec.input.size()));
        std::printf("%s: %zu bytes, %s\n", path.c_str(), rec.input.size(), rec.programEnded ? "program ended" : "script ended");
    }
    return 0;
}

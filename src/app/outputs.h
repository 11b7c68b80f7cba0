#pragma once

// What a run writes (the trace, the WAV file, the script's dumps) may never
// be what it reads (the script, a disc's sheet or a file the sheet names):
// the check is made before anything is opened for writing.

#include <string>
#include <vector>

#include "app/options.h"
#include "platform/headless/script.h"

namespace zemo {

// A file of the run and how a message names it ("--trace "t.txt"").
struct RunFile {
    std::string path;
    std::string described;
};

// The files the run will write.
std::vector<RunFile> outputsOf(const Options& options, const std::vector<ScriptItem>& script);
// The files it reads: the script and, for each disc it names, the disc's
// file and every file the disc is read from.
std::vector<RunFile> inputsOf(const Options& options, const std::vector<ScriptItem>& script);
// The sentence refusing the first output that is one of the inputs (the
// same file, by device and inode, under any name), or "".
std::string outputOverInput(const std::vector<RunFile>& outputs, const std::vector<RunFile>& inputs);

}  // namespace zemo

/*
 * Gathers the files a run would write and those it would read, each with the words a message uses
 * for it, and looks for a file that is in both lists. The comparison goes by file identity and not
 * by path text. Finding the inputs means opening each disc, since only the opened disc can tell
 * which other files it is read from.
 */
#include "app/outputs.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "emulator/media.h"
#include "platform/cdrom/linux_cdrom.h"
#include "platform/files.h"
#include "platform/quoted.h"

namespace zemo {

std::vector<RunFile> outputsOf(const Options& options, const std::vector<ScriptItem>& script)
{
    std::vector<RunFile> out;
    if (!options.trace.empty())
        out.push_back({options.trace, "--trace " + quotedName(options.trace)});
    if (!options.audioOut.empty())
        out.push_back({options.audioOut, "--audio-out " + quotedName(options.audioOut)});
    for (const ScriptItem& item : script) {
        // Items that write no dump get a null pointer and are passed over.
        const char* what = item.kind == ScriptItem::Kind::screen  ? "screen"
                           : item.kind == ScriptItem::Kind::attrs ? "attributes"
                           : item.kind == ScriptItem::Kind::palette ? "palette"
                                                                    : nullptr;
        if (what)
            out.push_back({item.text, "the " + std::string{what} + " dump " + quotedName(item.text) + " of script " +
                                          quotedName(item.file) + " line " + std::to_string(item.line)});
    }
    return out;
}

std::vector<RunFile> inputsOf(const Options& options, const std::vector<ScriptItem>& script)
{
    std::vector<RunFile> in;
    if (!options.script.empty())
        in.push_back({options.script, "the script " + quotedName(options.script)});
    std::vector<std::string> discs;
    if (!options.machine.noDisc)
        discs = options.machine.discs;
    // Discs the script inserts later in the run are read too, so they count beside those of the
    // command line. An insert item without text names no file.
    for (const ScriptItem& item : script)
        if (item.kind == ScriptItem::Kind::driveInsert && !item.text.empty())
            discs.push_back(item.text);
    std::vector<std::string> seen;
    for (const std::string& disc : discs) {
        // Compares the text only, which saves opening the same disc twice. Two spellings of one
        // file are both listed, which does no harm as the check goes by identity.
        if (std::find(seen.begin(), seen.end(), disc) != seen.end())
            continue;
        seen.push_back(disc);
        const std::string named = "the disc " + quotedName(disc);
        // Listed before the disc is opened, so that its own file is covered even when openDisc
        // throws.
        in.push_back({disc, named});
        try {
            const std::shared_ptr<const Media> media = openDisc(disc, &linuxCdromDrives());
            for (const std::string& file : media->inputFiles())
                in.push_back({file, quotedName(file) + ", which " + named + " is read from"});
        } catch (const MachineError&) {
            // A disc that cannot be read is refused, or goes in as a disc error, later.
        }
    }
    return in;
}

std::string outputOverInput(const std::vector<RunFile>& outputs, const std::vector<RunFile>& inputs)
{
    // The identities of the inputs are looked up once, not again for each output. The pointers
    // lead into inputs, which must stay unchanged while they are in use. An input without an
    // identity is left out, as there is no file to write over.
    std::vector<std::pair<FileIdentity, const RunFile*>> read;
    for (const RunFile& f : inputs)
        if (const auto id = identityOf(f.path))
            read.emplace_back(*id, &f);
    for (const RunFile& out : outputs) {
        const auto id = identityOf(out.path);
        if (!id)
            continue;  // not there yet: it cannot be anything read
        for (const auto& [readId, input] : read)
            if (*id == readId)
                return out.described + " would write over " + input->described;
    }
    return "";
}

}  // namespace zemo

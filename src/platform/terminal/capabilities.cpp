/*
 * Fills one Capabilities record from terminfo and the environment. With a terminfo entry loaded,
 * its strings replace the record's initial values; without one, the colour count and the title
 * sequences rest on TERM alone. Both branches also fill the colour facts, so the colour mode is
 * chosen after them. The character set is judged apart from the terminal, by the locale.
 */
#include "platform/terminal/capabilities.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/terminal/colours.h"
#include "platform/terminal/terminfo.h"

namespace zemo::terminal {

bool localeIsUtf8()
{
    if (locale_t l = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
        // Copied into a string before freelocale, since the returned text may belong to the locale
        // object.
        const std::string set = nl_langinfo_l(CODESET, l);
        freelocale(l);
        return set == "UTF-8";
    }
    // A locale that is not installed: what its name says.
    const char* name = nullptr;
    // The first variable that is not empty decides, even against a later one: LC_ALL=C with
    // LANG=en_US.UTF-8 gives false.
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"})
        if (const char* v = std::getenv(var); v != nullptr && *v != '\0') {
            name = v;
            break;
        }
    std::string n = name ? name : "";
    // Lower case lets "UTF-8" and "utf8" both match; the unsigned char keeps a byte above 127 from
    // reaching tolower as a negative value.
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return n.find("utf-8") != std::string::npos || n.find("utf8") != std::string::npos;
}

Capabilities readCapabilities(int fd)
{
    Capabilities caps;
    const char* colorTerm = std::getenv("COLORTERM");
    const char* term = std::getenv("TERM");
    ColourFacts facts;
    facts.colorTerm = colorTerm ? colorTerm : "";
    if (terminfo::load(fd)) {
        facts.colours = std::max(terminfo::number("colors"), 0);
        facts.rgb = terminfo::flag("RGB") || terminfo::flag("Tc");
        const std::string initc = terminfo::text("initc");
        // Colours set through xterm's escape are each given back with its own
        // reset; any other terminal's (the Linux console's) need the terminal's own.
        const bool xtermColours = initc.rfind("\x1b]4;", 0) == 0;
        caps.seq.resetPalette = xtermColours ? std::string{} : terminfo::text("oc");
        // Without a way to put the colours back they are not set at all: ccc and initc alone are
        // not enough.
        facts.canSet = terminfo::flag("ccc") && !initc.empty() && (xtermColours || !caps.seq.resetPalette.empty());
        // Callers count rows and columns from 1, cup from 0: row 1, column 1 is sent as 0, 0. The
        // entry is consulted again at each call, so it must stay loaded.
        if (!terminfo::withParams("cup", 0, 0).empty())
            caps.seq.moveTo = [](int row, int column) { return terminfo::withParams("cup", row - 1, column - 1); };
        if (!terminfo::text("initc").empty())
            caps.seq.setColour = [](int index, Rgb c) {
                // Level 170 goes out as 667, which scales back to 170; 666 would come back as 169.
                return terminfo::withParams("initc", index, thousandths(c.r),
                                                      thousandths(c.g), thousandths(c.b));
            };
        // Here and down to the bell, an empty answer leaves the initial value standing, so a
        // terminal without civis is still sent the built-in hideCursor.
        if (const std::string s = terminfo::text("clear"); !s.empty())
            caps.seq.clear = s;
        if (const std::string s = terminfo::text("sgr0"); !s.empty())
            caps.seq.resetColours = s;
        if (const std::string s = terminfo::text("civis"); !s.empty())
            caps.hideCursor = s;
        if (const std::string s = terminfo::text("cnorm"); !s.empty())
            caps.showCursor = s;
        if (const std::string s = terminfo::text("bel"); !s.empty())
            caps.bell = s;
        caps.title = titleSequences({term ? term : "", terminfo::flag("hs"),
                                               terminfo::withParams("tsl", 0),
                                               terminfo::text("fsl"), terminfo::text("dsl")});
        caps.chars.lineDrawing = terminfo::text("acsc");
        caps.seq.enableLineDrawing = terminfo::text("enacs");
        caps.seq.enterLineDrawing = terminfo::text("smacs");
        caps.seq.exitLineDrawing = terminfo::text("rmacs");
        // Stored even when empty: if either of the pair is missing, alternate() is false.
        caps.enterAlternate = terminfo::text("smcup");
        caps.leaveAlternate = terminfo::text("rmcup");
    } else {
        // No terminfo entry: an xterm of as many colours as its name says.
        const std::string t = term ? term : "";
        // "xterm-256color" gives 256, "vt100" 16, and "dumb" or no TERM 0.
        facts.colours = t.find("256") != std::string::npos ? 256 : t.empty() || t == "dumb" ? 0 : 16;
        TitleFacts named;
        named.term = t;
        caps.title = titleSequences(named);
    }
    caps.colours = facts.colours;
    caps.mode = chooseColourMode(facts);
    caps.chars.utf8 = localeIsUtf8();
    return caps;
}

}  // namespace zemo::terminal

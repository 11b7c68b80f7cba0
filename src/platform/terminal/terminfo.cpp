/*
 * Answers capability queries from the terminal curses holds as current for the whole process.
 * load() sets it; until that succeeds, every query gives its absent value.
 */
#include "platform/terminal/terminfo.h"

#include <curses.h>
#include <term.h>

namespace zemo::terminal::terminfo {

namespace {

bool loaded = false;

// Terminfo pads with $<n>; the delays are for printing terminals and are left out.
std::string withoutPadding(const char* s)
{
    std::string out;
    for (const char* p = s; *p; ++p) {
        if (p[0] == '$' && p[1] == '<') {
            const char* q = p + 2;
            while (*q && *q != '>')
                ++q;
            // Landing on '>' lets the loop's ++p step past it: "a$<5>b" gives "ab". An unclosed
            // "$<" stays as text.
            if (*q == '>') {
                p = q;
                continue;
            }
        }
        out += *p;
    }
    return out;
}

const char* capability(const char* name)
{
    if (!loaded)
        return nullptr;
    char* s = tigetstr(name);
    if (s == nullptr || s == reinterpret_cast<char*>(-1))
        return nullptr;
    return s;
}

}  // namespace

bool load(int fd)
{
    int err = 0;
    // Given a null err, setupterm would print a message and exit the process on failure.
    loaded = setupterm(nullptr, fd, &err) == OK;
    return loaded;
}

std::string text(const char* name)
{
    const char* s = capability(name);
    return s ? withoutPadding(s) : std::string{};
}

std::string withParams(const char* name, int a, int b, int c, int d)
{
    const char* s = capability(name);
    if (s == nullptr)
        return {};
    const char* filled = tiparm(s, a, b, c, d);
    return filled ? withoutPadding(filled) : std::string{};
}

int number(const char* name)
{
    if (!loaded)
        return -1;
    const int n = tigetnum(name);
    // -2 (not a numeric capability) folds into -1 (absent).
    return n < 0 ? -1 : n;
}

// tigetflag gives -1 for a name that is no boolean capability, hence > 0.
bool flag(const char* name) { return loaded && tigetflag(name) > 0; }

}  // namespace zemo::terminal::terminfo

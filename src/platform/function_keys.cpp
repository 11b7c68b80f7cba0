/*
 * Keeps one text for each of the twelve F-keys and puts it in place of the key. translate() gets
 * the key's number from functionKeyOf() and its text from text(), and returns the key unchanged
 * when that text is empty.
 */
#include "platform/function_keys.h"

#include "platform/platform.h"

namespace zemo {

namespace {

// The F-key (1-12) that an assignment number names, or 0.
int functionKeyOfNumber(int n)
{
    if (n >= 1 && n <= 10)
        return n;
    if (n == 30)
        return 11;
    if (n == 31)
        return 12;
    return 0;
}

}  // namespace

int functionKeyOf(const std::string& key)
{
    if (key.size() != 2 || key[0] != '\0')
        return 0;
    const int code = static_cast<unsigned char>(key[1]);
    // The codes of F1 to F10 are consecutive, so the distance from f1 gives the number; F11 and
    // F12 are tested apart.
    if (code >= scan::f1 && code < scan::f1 + 10)
        return code - scan::f1 + 1;
    if (code == scan::f11)
        return 11;
    if (code == scan::f12)
        return 12;
    return 0;
}

void FunctionKeys::assign(int n, const std::string& text)
{
    if (const int f = functionKeyOfNumber(n); f != 0)
        texts_[static_cast<std::size_t>(f - 1)] = text;
}

const std::string& FunctionKeys::text(int functionKey) const
{
    // Static, because the function returns a reference that must outlive the call.
    static const std::string none;
    if (functionKey < 1 || functionKey > 12)
        return none;
    return texts_[static_cast<std::size_t>(functionKey - 1)];
}

std::string FunctionKeys::translate(const std::string& key) const
{
    const std::string& assigned = text(functionKeyOf(key));
    return assigned.empty() ? key : assigned;
}

}  // namespace zemo

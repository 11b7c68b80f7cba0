/*
 * Checks how access to the card's I/O ports is obtained and given back, and when a process counts
 * as running with someone else's privileges. The port test replaces the system's grant call and
 * the dropping of root with lambdas that log each request and fail on demand, so it needs no
 * hardware or root. The log is then compared, in order, with the requests each outcome should
 * cause.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <tuple>
#include <vector>

#include "platform/ports/real_ports.h"
#include "platform/privileges.h"

namespace zemo {
namespace {

TEST(RealPorts, AsksForTheCardsPortsOnlyAndRefusesCleanly)
{
    using Grant = std::tuple<unsigned long, unsigned long, int>;
    struct Case {
        int base;
        // Only requests that switch ports on are counted, so releases do not shift the number.
        int failAt;  // the grant that fails (0 none, 1 the registers, 2 the mirror)
        int grantErrno;
        std::string dropResult;
        bool opened;
        const char* errorPart;
    };
    const Case cases[] = {
        {0x300, 0, 0, "", true, ""},
        {0x340, 1, EPERM, "", false, "0x340-0x343: Operation not permitted (it needs root)"},
        {0x220, 2, EINVAL, "", false, "0x228-0x22B"},
        {0x300, 0, 0, "cannot give up the privileges", false, "cannot give up the privileges"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errorPart);
        std::vector<Grant> asked;
        PortPrivileges p;
        p.grant = [&](unsigned long from, unsigned long count, int on) {
            asked.emplace_back(from, count, on);
            // The request is logged before it is counted, so the first grant counts as 1. With
            // failAt 0 the count can never match, and a release, with on equal to 0, succeeds in
            // each case.
            const bool fails = on && static_cast<int>(std::count_if(asked.begin(), asked.end(), [](const Grant& g) {
                                         return std::get<2>(g) == 1;
                                     })) == c.failAt;
            errno = fails ? c.grantErrno : 0;
            return fails ? -1 : 0;
        };
        int drops = 0;
        p.dropRoot = [&] {
            ++drops;
            return c.dropResult;
        };
        std::string error;
        auto ports = openRealPorts(static_cast<std::uint16_t>(c.base), error, p);
        EXPECT_EQ(ports != nullptr, c.opened);
        const auto base = static_cast<unsigned long>(c.base);
        // The four registers and their mirror, nothing else; whatever was granted is given back on a refusal.
        std::vector<Grant> wanted{{base, 4, 1}, {base + 8, 4, 1}};
        if (c.failAt == 1)
            wanted.resize(1);
        // When the mirror is refused, only the registers were granted, so only they are released:
        // base 0x220 gives 0x220 on, 0x228 on, 0x220 off.
        if (c.failAt == 2)
            wanted.emplace_back(base, 4, 0);
        // A failed drop of root comes after both grants, so both ranges are released, registers
        // first.
        if (!c.dropResult.empty()) {
            wanted.emplace_back(base, 4, 0);
            wanted.emplace_back(base + 8, 4, 0);
        }
        EXPECT_EQ(asked, wanted);
        // The drop is tried once even when it fails, and not at all after a refused grant.
        EXPECT_EQ(drops, c.failAt == 0 ? 1 : 0) << "root goes once the ports are granted";
        if (!c.opened) {
            EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos);
        }
        if (c.opened) {
            // These are the neighbours on both sides of each range, for base 0x300 the ports
            // 0x2FF, 0x304, 0x307 and 0x30C, and two ports further off.
            for (const int port : {c.base - 1, c.base + 4, c.base + 7, c.base + 12, 0x200, 0x36F})
                EXPECT_EQ(ports->inByte(static_cast<std::uint16_t>(port)), 0xFF) << "port " << port << " is never touched";
        }
    }
}

TEST(Privileges, ThoseOfAnotherAreGivenUp)
{
    struct Case {
        Identity id;
        bool given;
    };
    // The order is real user, effective user, real group, effective group. A difference within
    // either pair counts, except in the last row, where the real user is already root.
    const Case cases[] = {
        {{1000, 1000, 1000, 1000}, false},  // the user's own
        {{0, 0, 0, 0}, false},              // root, started by root
        {{1000, 0, 1000, 1000}, true},      // set-user-ID root
        {{1000, 0, 1000, 0}, true},         // and set-group-ID
        {{1000, 1001, 1000, 1000}, true},   // set-user-ID to another user
        {{1000, 1000, 1000, 50}, true},     // set-group-ID
        {{0, 1000, 0, 0}, false},           // root made itself another: nothing to go back to but root
    };
    for (const Case& c : cases)
        EXPECT_EQ(privilegedForAnother(c.id), c.given)
            << c.id.realUser << " " << c.id.effectiveUser << " " << c.id.realGroup << " " << c.id.effectiveGroup;
}

}  // namespace
}  // namespace zemo

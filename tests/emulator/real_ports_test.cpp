#include <gtest/gtest.h>

#include <cerrno>

#include "emulator/real_ports.h"

namespace zemo {
namespace {

TEST(RealPorts, AsksForTheCardsRangeOnlyAndRefusesCleanly)
{
    struct Case {
        int grantResult;
        int grantErrno;
        std::string dropResult;
        bool opened;
        const char* errorPart;
    };
    // In the last row the grant succeeds but root cannot be given up, and then no ports may be
    // handed out either.
    const Case cases[] = {
        {0, 0, "", true, ""},
        {-1, EPERM, "", false, "it needs root"},
        {-1, EINVAL, "", false, "0x200-0x36F"},
        {0, 0, "cannot give up root privileges", false, "cannot give up root"},
    };
    for (const Case& c : cases) {
        std::vector<std::tuple<unsigned long, unsigned long, int>> asked;
        PortPrivileges p;
        // errno is set after the call is recorded, because growing the vector may change it. A
        // call with on = 0 always succeeds.
        p.grant = [&](unsigned long from, unsigned long count, int on) {
            asked.emplace_back(from, count, on);
            errno = c.grantErrno;
            return on ? c.grantResult : 0;
        };
        int drops = 0;
        p.dropRoot = [&] {
            ++drops;
            return c.dropResult;
        };
        std::string error;
        auto ports = openRealPorts(error, p);
        EXPECT_EQ(ports != nullptr, c.opened);
        ASSERT_FALSE(asked.empty());
        // 0x170 is a count, not an end: 0x200 + 0x170 = 0x370, one past the last port.
        EXPECT_EQ(asked[0], std::make_tuple(0x200ul, 0x170ul, 1)) << "0x200-0x36F and nothing else";
        EXPECT_EQ(drops, c.grantResult == 0 ? 1 : 0) << "root goes once the ports are granted";
        if (!c.opened) {
            EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos);
        }
        // 0x1FF is the port just below the range.
        if (c.opened && c.dropResult.empty()) {
            EXPECT_EQ(ports->inByte(0x1FF), 0xFF) << "ports outside the grant are never touched";
        }
    }
}

}  // namespace
}  // namespace zemo

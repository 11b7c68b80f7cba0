#pragma once

#include "platform/platform.h"
#include "platform/text_screen.h"
#include "state/player_state.h"

namespace zemo {

// The services one player runs on.
struct Platform {
    PortIo& port;
    TextScreen& screen;
    KeyInput& keys;
    SystemClock& clock;
    Speaker& speaker;
    Environment& env;
    Random& random;
    Program& program;
};

// The context every operation of the player works on: its state and its PC.
struct Player {
    explicit Player(const Platform& pf)
        : port(pf.port), screen(pf.screen), keys(pf.keys), clock(pf.clock), speaker(pf.speaker),
          env(pf.env), random(pf.random), program(pf.program)
    {
    }

    PlayerState s;
    PortIo& port;
    TextScreen& screen;
    KeyInput& keys;
    SystemClock& clock;
    Speaker& speaker;
    Environment& env;
    Random& random;
    Program& program;
};

}  // namespace zemo

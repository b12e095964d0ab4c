#pragma once
// The ports a test's agent server binds in place of the program's range.
//
// The program's range (47213 on) lies inside the range the system hands out to outgoing
// connections, and so would a block chosen at random: any client socket of a test running beside
// (a fake service's client, a headless program's pipe peer over loopback) may hold one of its
// ports, and a server that expects to bind the first of them moves on instead. So the block lies
// below that range, where no connection is given a port. Within one ctest run the tests that start
// an agent server take the resource lock "agent_ports" (tests/CMakeLists.txt) and never use a
// block at the same time; the block still differs by process, for suites run side by side.
#include <unistd.h>

#include <cstdint>
#include <fstream>

#include "src/mcp/mcp_state.h"

namespace lb::test {

inline std::uint16_t agent_test_ports() {
    unsigned low = 32768, high = 60999;
    {
        std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
        unsigned l = 0, h = 0;
        if (range >> l >> h && l <= h) {
            low = l;
            high = h;
        }
    }
    constexpr unsigned kBlocks = 900, kBlock = kMcpPortCount;
    const unsigned pick = static_cast<unsigned>(::getpid()) % kBlocks * kBlock;
    // Below the outgoing range when it leaves room there, else above it.
    if (low >= 1024 + kBlocks * kBlock) return static_cast<std::uint16_t>(low - kBlocks * kBlock + pick);
    if (high + kBlocks * kBlock < 65536) return static_cast<std::uint16_t>(high + 1 + pick);
    return static_cast<std::uint16_t>(20000 + pick);
}

}  // namespace lb::test

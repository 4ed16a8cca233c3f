// Counting one X11 connection as it passes: the client's requests, and the server's replies,
// events and errors, read from the byte stream alone (setup, request lengths with the
// BIG-REQUESTS extended length, replies matched to requests by sequence number).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace taskheat_bench {

// Totals over every connection that passed.
struct XTraffic {
    std::uint64_t connections = 0;
    std::uint64_t bytes_to_server = 0;
    std::uint64_t bytes_from_server = 0;
    std::uint64_t requests = 0;
    std::uint64_t round_trips = 0;  // requests answered by at least one reply
    std::uint64_t replies = 0;      // reply packets: a few requests get more than one
    std::uint64_t events = 0;
    std::uint64_t errors = 0;
    std::uint64_t unmatched = 0;  // replies and errors naming no request sent, out of order
    std::uint64_t unparsed = 0;   // bytes after the stream stopped making sense
    std::array<std::uint64_t, 256> requests_by_opcode{};
    std::array<std::uint64_t, 256> round_trips_by_opcode{};
};

// Where one direction of the stream stands: the fixed-size head of the current unit is
// collected, the rest of it is only skipped.
struct XUnitReader {
    unsigned char head[8] = {};
    std::size_t have = 0;    // bytes of head collected
    std::uint64_t skip = 0;  // bytes of the current unit still to pass over
    bool setup_done = false;
    bool broken = false;
};

struct XConnectionCount {
    XUnitReader to_server;
    XUnitReader from_server;
    bool big_endian = false;          // the client's byte order, which the server answers in too
    std::uint64_t sent = 0;           // requests so far: the full sequence number of the last
    std::uint64_t last_seen = 0;      // sequence number of the last reply or error
    std::uint64_t last_answered = 0;  // sequence number of the last request counted as a round trip
    std::array<unsigned char, 65536> opcode_of{};  // major opcode by 16-bit sequence number
};

void count_to_server(XConnectionCount& c, const unsigned char* data, std::size_t size, XTraffic& t);
void count_from_server(XConnectionCount& c, const unsigned char* data, std::size_t size, XTraffic& t);

// The core request's name ("GetGeometry"), or "ext<opcode>" for an extension's major opcode.
std::string request_name(unsigned opcode);

// One line of "key=value" words: the totals, then the round trips and requests per opcode.
std::string traffic_line(const XTraffic& t);

}  // namespace taskheat_bench

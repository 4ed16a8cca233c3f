// The X11 stream parser of the counting proxy. Every request starts with a 4-byte head:
// opcode, one data byte, and the length in 4-byte units, or 0 followed by a 32-bit length
// (BIG-REQUESTS). The server sends 32-byte units: errors (type 0), replies (type 1, longer
// by the 32-bit length at byte 4), events (2 and up; GenericEvent, 35, is as long as a
// reply says). Bytes 2-3 of errors and replies carry the low 16 bits of the sequence number.
#include "bench/x_wire_count.hpp"

#include <algorithm>

namespace taskheat_bench {

namespace {

constexpr unsigned generic_event = 35;

std::uint32_t card16(const XConnectionCount& c, const unsigned char* p) {
    return c.big_endian ? (std::uint32_t{p[0]} << 8) | p[1] : (std::uint32_t{p[1]} << 8) | p[0];
}

std::uint32_t card32(const XConnectionCount& c, const unsigned char* p) {
    if (c.big_endian)
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

std::uint64_t pad4(std::uint64_t n) { return (n + 3) & ~std::uint64_t{3}; }

// How many head bytes the unit needs before its length is known.
std::size_t head_needed_to_server(const XConnectionCount& c) {
    const XUnitReader& r = c.to_server;
    if (!r.setup_done) return 12;
    // A zero length says that the real one follows in the next four bytes.
    if (r.have >= 4 && card16(c, r.head + 2) == 0) return 8;
    return 4;
}

// The setup reply and every later unit say their length within the first eight bytes.
constexpr std::size_t server_head = 8;

// Sets `skip` to the rest of the unit whose head is complete; false when it makes no sense.
bool finish_request_head(XConnectionCount& c, std::size_t head_size, XTraffic& t) {
    XUnitReader& r = c.to_server;
    if (!r.setup_done) {
        c.big_endian = r.head[0] == 'B';
        if (r.head[0] != 'B' && r.head[0] != 'l') return false;
        r.skip = pad4(card16(c, r.head + 6)) + pad4(card16(c, r.head + 8));
        r.setup_done = true;
        return true;
    }
    std::uint64_t units = head_size == 8 ? card32(c, r.head + 4) : card16(c, r.head + 2);
    std::uint64_t bytes = units * 4;
    if (bytes < head_size) return false;
    r.skip = bytes - head_size;
    ++t.requests;
    ++t.requests_by_opcode[r.head[0]];
    ++c.sent;
    c.opcode_of[c.sent & 0xffff] = r.head[0];
    return true;
}

// The full sequence number of a reply or error: the latest request sent with these low bits.
std::uint64_t full_sequence(const XConnectionCount& c, std::uint32_t low) {
    return c.sent - ((c.sent - low) & 0xffff);
}

void answer(XConnectionCount& c, std::uint32_t low, bool is_reply, XTraffic& t) {
    std::uint64_t seq = full_sequence(c, low);
    // Replies come in request order; one for a request not yet sent, or older than the
    // last answer, means the count went wrong.
    if (c.sent == 0 || seq == 0 || seq > c.sent || seq < c.last_seen) {
        ++t.unmatched;
        return;
    }
    c.last_seen = seq;
    if (!is_reply || seq == c.last_answered) return;
    c.last_answered = seq;
    ++t.round_trips;
    ++t.round_trips_by_opcode[c.opcode_of[seq & 0xffff]];
}

bool finish_server_head(XConnectionCount& c, XTraffic& t) {
    XUnitReader& r = c.from_server;
    if (!r.setup_done) {
        // Failed (0), Success (1) or Authenticate (2); the rest is as long as bytes 6-7 say.
        if (r.head[0] > 2) return false;
        r.skip = std::uint64_t{card16(c, r.head + 6)} * 4;
        r.setup_done = true;
        return true;
    }
    unsigned type = r.head[0] & 0x7f;  // the top bit marks a SendEvent
    std::uint64_t size = 32;
    if (r.head[0] == 0) {
        ++t.errors;
        answer(c, card16(c, r.head + 2), false, t);
    } else if (r.head[0] == 1) {
        ++t.replies;
        size += std::uint64_t{card32(c, r.head + 4)} * 4;
        answer(c, card16(c, r.head + 2), true, t);
    } else {
        ++t.events;
        if (type == generic_event) size += std::uint64_t{card32(c, r.head + 4)} * 4;
    }
    r.skip = size - 8;
    return true;
}

// Feeds one direction: skips through unit bodies and completes heads, calling `finish`
// for each complete head.
template <typename Needed, typename Finish>
void feed(XUnitReader& r, const unsigned char* data, std::size_t size, std::uint64_t& unparsed, Needed needed,
          Finish finish) {
    while (size > 0) {
        if (r.broken) {
            unparsed += size;
            return;
        }
        if (r.skip > 0) {
            std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(r.skip, size));
            r.skip -= n;
            data += n;
            size -= n;
            continue;
        }
        std::size_t want = needed();
        std::size_t n = std::min(want - r.have, size);
        std::copy(data, data + n, r.head + r.have);
        r.have += n;
        data += n;
        size -= n;
        if (r.have < want || needed() > r.have) continue;  // the extended length still to come
        std::size_t head_size = r.have;
        r.have = 0;
        if (!finish(head_size)) r.broken = true;
    }
}

const char* const core_requests[128] = {
    nullptr,
    "CreateWindow",
    "ChangeWindowAttributes",
    "GetWindowAttributes",
    "DestroyWindow",
    "DestroySubwindows",
    "ChangeSaveSet",
    "ReparentWindow",
    "MapWindow",
    "MapSubwindows",
    "UnmapWindow",
    "UnmapSubwindows",
    "ConfigureWindow",
    "CirculateWindow",
    "GetGeometry",
    "QueryTree",
    "InternAtom",
    "GetAtomName",
    "ChangeProperty",
    "DeleteProperty",
    "GetProperty",
    "ListProperties",
    "SetSelectionOwner",
    "GetSelectionOwner",
    "ConvertSelection",
    "SendEvent",
    "GrabPointer",
    "UngrabPointer",
    "GrabButton",
    "UngrabButton",
    "ChangeActivePointerGrab",
    "GrabKeyboard",
    "UngrabKeyboard",
    "GrabKey",
    "UngrabKey",
    "AllowEvents",
    "GrabServer",
    "UngrabServer",
    "QueryPointer",
    "GetMotionEvents",
    "TranslateCoordinates",
    "WarpPointer",
    "SetInputFocus",
    "GetInputFocus",
    "QueryKeymap",
    "OpenFont",
    "CloseFont",
    "QueryFont",
    "QueryTextExtents",
    "ListFonts",
    "ListFontsWithInfo",
    "SetFontPath",
    "GetFontPath",
    "CreatePixmap",
    "FreePixmap",
    "CreateGC",
    "ChangeGC",
    "CopyGC",
    "SetDashes",
    "SetClipRectangles",
    "FreeGC",
    "ClearArea",
    "CopyArea",
    "CopyPlane",
    "PolyPoint",
    "PolyLine",
    "PolySegment",
    "PolyRectangle",
    "PolyArc",
    "FillPoly",
    "PolyFillRectangle",
    "PolyFillArc",
    "PutImage",
    "GetImage",
    "PolyText8",
    "PolyText16",
    "ImageText8",
    "ImageText16",
    "CreateColormap",
    "FreeColormap",
    "CopyColormapAndFree",
    "InstallColormap",
    "UninstallColormap",
    "ListInstalledColormaps",
    "AllocColor",
    "AllocNamedColor",
    "AllocColorCells",
    "AllocColorPlanes",
    "FreeColors",
    "StoreColors",
    "StoreNamedColor",
    "QueryColors",
    "LookupColor",
    "CreateCursor",
    "CreateGlyphCursor",
    "FreeCursor",
    "RecolorCursor",
    "QueryBestSize",
    "QueryExtension",
    "ListExtensions",
    "ChangeKeyboardMapping",
    "GetKeyboardMapping",
    "ChangeKeyboardControl",
    "GetKeyboardControl",
    "Bell",
    "ChangePointerControl",
    "GetPointerControl",
    "SetScreenSaver",
    "GetScreenSaver",
    "ChangeHosts",
    "ListHosts",
    "SetAccessControl",
    "SetCloseDownMode",
    "KillClient",
    "RotateProperties",
    "ForceScreenSaver",
    "SetPointerMapping",
    "GetPointerMapping",
    "SetModifierMapping",
    "GetModifierMapping",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "NoOperation",
};

std::string per_opcode(const std::array<std::uint64_t, 256>& counts) {
    std::string text;
    for (unsigned op = 0; op < counts.size(); ++op) {
        if (counts[op] == 0) continue;
        if (!text.empty()) text += ',';
        text += request_name(op) + ":" + std::to_string(counts[op]);
    }
    return text.empty() ? "-" : text;
}

}  // namespace

void count_to_server(XConnectionCount& c, const unsigned char* data, std::size_t size, XTraffic& t) {
    t.bytes_to_server += size;
    feed(
        c.to_server, data, size, t.unparsed, [&c] { return head_needed_to_server(c); },
        [&c, &t](std::size_t head_size) { return finish_request_head(c, head_size, t); });
}

void count_from_server(XConnectionCount& c, const unsigned char* data, std::size_t size, XTraffic& t) {
    t.bytes_from_server += size;
    feed(
        c.from_server, data, size, t.unparsed, [] { return server_head; },
        [&c, &t](std::size_t) { return finish_server_head(c, t); });
}

std::string request_name(unsigned opcode) {
    if (opcode < 128 && core_requests[opcode]) return core_requests[opcode];
    return "ext" + std::to_string(opcode);
}

std::string traffic_line(const XTraffic& t) {
    std::string line;
    auto add = [&line](const char* key, const std::string& value) {
        if (!line.empty()) line += ' ';
        line += key;
        line += '=';
        line += value;
    };
    add("connections", std::to_string(t.connections));
    add("bytes_to_server", std::to_string(t.bytes_to_server));
    add("bytes_from_server", std::to_string(t.bytes_from_server));
    add("requests", std::to_string(t.requests));
    add("round_trips", std::to_string(t.round_trips));
    add("replies", std::to_string(t.replies));
    add("events", std::to_string(t.events));
    add("errors", std::to_string(t.errors));
    add("unmatched", std::to_string(t.unmatched));
    add("unparsed", std::to_string(t.unparsed));
    add("round_trip_opcodes", per_opcode(t.round_trips_by_opcode));
    add("request_opcodes", per_opcode(t.requests_by_opcode));
    return line;
}

}  // namespace taskheat_bench

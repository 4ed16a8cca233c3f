// Fuzzes the text entry with random presses, drags and key sequences. After every step the
// caret and the anchor lie within the text, the length limit holds and, with digits only,
// the text holds nothing but digits. No display is needed: without styles a character is
// 8 pixels wide and nothing is drawn.
#include <X11/keysym.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "widgets/text_entry.hpp"

namespace {

struct Input {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;
    bool empty() const { return at >= size; }
    std::uint8_t next() { return at < size ? data[at++] : 0; }
};

const KeySym keysyms[] = {XK_Return,    XK_KP_Enter, XK_Left, XK_Right, XK_Home,   XK_End,
                          XK_BackSpace, XK_Delete,   XK_a,    XK_Tab,   XK_Escape, XK_space};

void check(const mosskit::TextEntry& e) {
    const std::string& text = e.base.text;
    int length = static_cast<int>(text.size());
    if (e.caret < 0 || e.caret > length || e.anchor < 0 || e.anchor > length) std::abort();
    if (e.scroll < 0) std::abort();
    if (e.max_length > 0 && length > e.max_length) std::abort();
    if (e.digits_only)
        for (char c : text)
            if (c < '0' || c > '9') std::abort();
}

void step(mosskit::TextEntry& e, Input& in) {
    std::uint8_t op = in.next();
    if (op % 8 == 0) {
        int x = e.base.x0 - 20 + in.next() * 2;
        mosskit::press(e, x, e.base.y0 + 10, 1 + in.next() % 3);
    } else if (op % 8 == 1) {
        mosskit::drag_to(e, e.base.x0 - 20 + in.next() * 2);
    } else if (op % 8 == 2) {
        mosskit::end_drag(e);
    } else {
        KeySym sym = keysyms[in.next() % (sizeof keysyms / sizeof keysyms[0])];
        char typed[32] = {};
        std::size_t n = in.next() % 32;  // 0 gives an empty text; 31 is the most a key produces
        for (std::size_t i = 0; i < n && i < 31; ++i) typed[i] = static_cast<char>(in.next());
        mosskit::key(e, sym, op & 0x80 ? nullptr : typed);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    mosskit::TextEntry e;
    mosskit::init_text_entry(e, nullptr, 0, 0, nullptr, nullptr, 10, 10, 40 + in.next(), 30, "", "Top");
    std::uint8_t flags = in.next();
    e.max_length = flags & 0x07;  // 0: no limit
    e.digits_only = flags & 0x08;
    e.case_mode = static_cast<mosskit::CaseMode>(((flags >> 4) & 0x03) % 3);
    e.editable = !(flags & 0x40);
    e.select_all_on_press = flags & 0x80;
    e.alignment = static_cast<mosskit::TextAlignment>(in.next() % 3);

    std::string initial;
    for (std::size_t n = in.next() % 16; n > 0 && !in.empty(); --n) initial += static_cast<char>(in.next());
    mosskit::set_text(e, initial);
    check(e);
    e.base.focused = true;
    while (!in.empty()) {
        step(e, in);
        check(e);
    }
    return 0;
}

#pragma once
// A chord is one key pressed with any of Ctrl, Alt and Shift: what the user binds as a hotkey
// and what the agent types into a host. Settings keep chords as text ("Alt+Space").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zilk::hostinput {

struct Chord {
    std::uint32_t key = 0; // Windows virtual-key code
    bool ctrl = false;
    bool alt = false;
    bool shift = false;

    friend bool operator==(const Chord&, const Chord&) = default;
};

// Modifiers in any order and case ("ctrl"/"control", "alt"/"option", "shift"), then the key's
// name, joined by "+". Key names are case-sensitive except single letters.
std::optional<Chord> parse_chord(std::string_view text);

// The display form: "Ctrl+", "Alt+", "Shift+" in this order, then the key's name; a key
// without a name prints as "0x" and its code in capital hexadecimal digits.
std::string format_chord(const Chord& chord);

} // namespace zilk::hostinput

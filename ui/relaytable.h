#pragma once

#include <QPoint>

#include <array>

// The 19 relays as the window shows them. The box names are the window's
// own and do not follow the letters: "chk16" is the output box of relay I.
inline constexpr int kRelayBoxWidth = 89;
inline constexpr int kRelayBoxHeight = 17;

struct RelayRow
{
    char letter;
    const char *logicBox;  // checked: positive logic
    const char *outputBox; // checked: relay on
    int logicBoxWidth = kRelayBoxWidth; // relay H's logic box is drawn wider
};

inline constexpr std::array<RelayRow, 19> kRelayTable = {{
    {'A', "chk1", "CheckBox1"},
    {'B', "chk17", "chk2"},
    {'C', "chk18", "chk3"},
    {'D', "chk19", "chk4"},
    {'E', "chk20", "chk5"},
    {'F', "chk21", "chk6"},
    {'G', "chk25", "chk7"},
    {'H', "chk26", "chk8", 105},
    {'I', "chk34", "chk16"},
    {'J', "chk33", "chk15"},
    {'K', "chk32", "chk14"},
    {'L', "chk31", "chk13"},
    {'M', "chk30", "chk12"},
    {'N', "chk29", "chk11"},
    {'O', "chk28", "chk10"},
    {'P', "chk27", "chk9"},
    {'Q', "chk35", "chk24"},
    {'R', "chk36", "chk23"},
    {'S', "chk37", "chk22"},
}};

// Relays run down columns of eight: A-H, I-P, Q-S. Logic boxes fill the
// left group, output boxes the right one.
constexpr QPoint logicBoxPosition(int relay) { return {8 + 96 * (relay / 8), 64 + 16 * (relay % 8)}; }
constexpr QPoint outputBoxPosition(int relay) { return {328 + 96 * (relay / 8), 64 + 16 * (relay % 8)}; }

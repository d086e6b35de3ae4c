#pragma once

namespace kv {

// What follows a command once its handler has done its work, said by the handler from what
// happened; the program does the steps in this order, then shows a sync status held back while
// a popup covered the bottom line. After a cancelled command nothing at all follows.
enum class Follow : unsigned {
    Nothing = 0,            // done: nothing to redraw
    MainScreen = 1u << 0,   // the menu bar, the grid frame and the bottom line
    SongVector = 1u << 1,   // the song-vector panel
    Settings = 1u << 2,     // the settings panel
    Grid = 1u << 3,         // the grid from its lowest rows, cursor top-left
    GridInPlace = 1u << 4,  // the grid with the rows it shows
    Mark = 1u << 5,         // the song has unsaved changes
    Unmark = 1u << 6,       // the song is saved
    Quit = 1u << 7,         // the program ends
    Cancelled = 1u << 8,    // cancelled or refused
};

/// Both sets of steps.
constexpr Follow operator|(Follow a, Follow b) {
    return static_cast<Follow>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

/// True when the step is among those that follow.
constexpr bool has(Follow follow, Follow step) {
    return (static_cast<unsigned>(follow) & static_cast<unsigned>(step)) != 0;
}

}  // namespace kv

#pragma once

#include <QPalette>

// Light or dark appearance, judged from the palette's window colour (dark when it is dark), so it
// follows the desktop's colour scheme and any palette the application sets.
class Appearance {
public:
    static bool IsDarkMode();
    static bool IsDarkMode(const QPalette& palette);
};

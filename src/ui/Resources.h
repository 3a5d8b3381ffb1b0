#pragma once

// The application's Qt resources (pictures and texts under ":/"). They are compiled into a static
// library, so a program only sees them once they are registered; Init does that, once.
class Resources {
public:
    static void Init();
};

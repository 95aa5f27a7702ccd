// The page a PostScript picture is placed on: the paper rectangle, the printer
// resolution and scaling factor of the dithered raster, which of them the user
// gave, and the title (the input's name) of the document.
#pragma once

struct Paper {
    double left = 50.0;
    double bottom = 50.0;
    double width = 500.0;
    double height = 750.0;
    double dpihori = 300.0;
    double dpivert = 300.0;
    double ditherfactor = 1.0;
    bool sizegiven = false;
    bool dpigiven = false;
    bool factorgiven = false;
    const char* title = nullptr;  // absent: no %%Title line
};

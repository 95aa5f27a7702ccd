// The orientations of a picture: the options -n -r -l -h -a, the orientation
// bytes of the disc, and how the picture writer turns the planes.
#pragma once

enum Orientation {
    orientunset = 0,
    orientnone = 1,  // -n
    orientright,     // -r, clockwise
    orientleft,      // -l, counter-clockwise
    orienthead,      // -h, turned on its head
    orientauto,      // -a
};

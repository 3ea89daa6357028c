#pragma once

#include <QImage>

// The pictures of the about windows, drawn in code.
namespace AboutImages {
// "AppLogo": the program's logo, a clipboard on a rounded tile, side x side pixels.
QImage appLogo(int side = 128);
// "qz_logo_button": the maker's mark for the logo button, a shape whose
// colour the button replaces (only its alpha counts).
QImage logoButton();
} // namespace AboutImages

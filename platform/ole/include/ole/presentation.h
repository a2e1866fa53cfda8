// Cached presentations of stored objects: drawing one (a packed DIB, a metafile picture or a
// device bitmap, as the OLE 1 object stream holds them) and reading the presentation stream
// of an OLE 2 object's storage into the same form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ole/ole1stream.h"
#include "win/windows.h"

namespace olepres {

// The name of the first presentation stream of an object's storage.
constexpr char kPresentationStream[] = "\x02OlePres000";

// Draws `p` stretched over `bounds` (logical coordinates of `dc`); false when its data is no
// picture it can draw (damaged sizes included).
bool Draw(HDC dc, const ole1::Presentation& p, const RECT& bounds);

// A presentation stream: clipboard format (CF_METAFILEPICT, CF_DIB or CF_BITMAP), target
// device, aspect, index, advise flags, reserved, width and height (HIMETRIC), size, data.
// False for another format or a damaged stream.
bool ReadStream(const uint8_t* bytes, size_t size, ole1::Presentation* out);

}  // namespace olepres

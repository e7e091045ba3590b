#pragma once
// The application's fixed artwork: the pictures, the end-of-run sound and the
// hand cursor, each reached through an accessor named after it and read from
// the application's own resources by kind and number. An accessor reads its
// resource on first use and holds it for the rest of the run; every caller
// gets that one shared object.
//
// Pictures are QImage values that share the slot's data: two reads of
// buttonicon() give images with the same cacheKey(). A picture's built-in
// mask is its alpha channel. The artwork comes fully opaque; transparency
// comes only from the mask pictures (black: drawn, white: transparent),
// either drawn into a shared picture once for every later user
// (gResources::ApplyMask) or combined into a new picture at each drawing
// (Graphics_GetPicture, or the picture button's own compositing).
//
// The picture accessors may be called from any thread (a lock guards the
// slots); EndGong and Hand belong to the GUI thread.

#include <QCursor>
#include <QImage>

#include <functional>

class gSound;

#define KORVANE_PICTURE(name, number, kind, source, width, height) QImage name();
#include "windowkit/gResources.def"
#undef KORVANE_PICTURE

// Sound 168: played when a long run that the user started has ended. None
// (nullptr) when the sound cannot be read.
gSound* EndGong();

// Cursor 168: the pointing hand over an enabled picture button. Its hot spot
// is the tip of the finger. None (nullptr) when the cursor cannot be read.
const QCursor* Hand();

namespace gResources {

enum class Kind { Image, Mask };

struct PictureEntry {
  const char* name;     // the accessor's name, "buttonicon"
  int number;           // the resource number, 168
  Kind kind;
  const char* source;   // the artwork it is rendered from, ":/pictures/<source>.svg"
  int width;
  int height;
  QImage (*read)();     // the accessor
};

// The picture table in resource-number order.
int PictureCount();
const PictureEntry& PictureAt(int index);
// The entry of a picture number, or nullptr when no picture has that number.
const PictureEntry* FindPicture(int number);
// The shared picture of that number (the same slot as its accessor); a null
// image for a number without a picture or a resource that cannot be read.
QImage Picture(int number);

// Draws `mask` at the top left corner, at its own size, into the built-in
// mask of the shared picture that `picture` returns: from then on every read
// of that picture draws transparent where the mask is white, wherever it is
// drawn. Colours are kept under a transparent mask, so a later mask can show
// them again. Does nothing when the picture or the mask is missing.
void ApplyMask(QImage (*picture)(), const QImage& mask);

// Sets `image`'s alpha from a mask laid over its top left corner: black
// opaque, white transparent, grey in between; pixels beyond the mask keep
// their alpha. The image becomes straight (not premultiplied) ARGB32, so its
// colours survive a transparent mask.
void SetAlphaFromMask(QImage& image, const QImage& mask);

// Renders one picture from its artwork, without touching any slot: what an
// accessor stores on first use. A null image when the artwork is missing.
QImage Render(const PictureEntry& entry);

namespace testing {
// Replaces how a picture is read from the resources (an empty function
// restores the real reader), and empties every picture slot.
void SetPictureReader(std::function<QImage(const PictureEntry&)> reader);
}  // namespace testing

}  // namespace gResources

#pragma once
// Hands the application core what the window kit supplies at start-up: the
// masks of the shared drive and application pictures, the splash, the About
// window and the full-disk message (see core/KorvaneServices.h).

namespace KorvaneServices {
struct Hooks;
}

#include <QString>

void WindowKitWiring(KorvaneServices::Hooks& hooks);

// The start of the message that the help document could not be opened; its
// full path follows on a line of its own.
const QString& WindowKit_kText_HelpNotOpened();

// The five shared pictures that carry their masks for the whole run, each
// mask drawn into its image's built-in mask in this order: buttonicon,
// InternalImage, ExternalImage, UnMountedImage (through ExternalMask, the
// external drive's outline) and RemovableImage.
void WindowKit_ApplyPictureMasks();

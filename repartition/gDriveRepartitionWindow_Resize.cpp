// Resizing the selected HFS+ volume and its entry: the resize dialog, verify, defragment, Extentor's resize and the map rewrite (READYFORSHRINK or READYFOREXPAND, then REPAIR).

#include "repartition/gDriveRepartitionWindow.h"

void gDriveRepartitionWindow::Function_ResizePartition()
{
    // Not built yet: the button does nothing.
}

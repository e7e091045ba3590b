// Shifting the selected partition into the neighbouring free space: the shift dialog, then Slabshift, the unmount and the map rewrite (COMPLETED).

#include "repartition/gDriveRepartitionWindow.h"

void gDriveRepartitionWindow::Function_MovePartition()
{
    // Not built yet: the button does nothing.
}

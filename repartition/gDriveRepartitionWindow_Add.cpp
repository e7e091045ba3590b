// Adding a partition in the selected free space: the new-partition dialog, then the create chain (ADDPARTITIONCREATED, ADDPARTITIONMAPPED, ADDPARTITIONFORMATTED follow-ups are in gDriveRepartitionWindow_Shell.cpp).

#include "repartition/gDriveRepartitionWindow.h"

void gDriveRepartitionWindow::Function_AddPartition()
{
    // Not built yet: the button does nothing.
}
